import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { useHoverTip } from "@/features/transactions/components/hover-tip";

function Mark({ onClick = () => {} }: { onClick?: () => void }) {
  const { trigger, tip } = useHoverTip("Ticked");
  const { onClickClose, ...handlers } = trigger;
  return (
    <>
      <button
        type="button"
        {...handlers}
        onClick={(event) => {
          onClickClose(event);
          onClick();
        }}
      >
        Mark
      </button>
      {tip}
    </>
  );
}

const tooltip = () => screen.queryByRole("tooltip");

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the register's tooltip", () => {
  it("opens 300 ms after the pointer moves over the control and closes when it leaves", () => {
    render(<Mark />);
    const button = screen.getByRole("button", { name: "Mark" });
    fireEvent.pointerMove(button, { pointerType: "mouse" });
    act(() => vi.advanceTimersByTime(299));
    expect(tooltip()).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(tooltip()?.textContent).toBe("Ticked");
    expect(button.getAttribute("aria-describedby")).toBe(tooltip()!.id);
    fireEvent.pointerLeave(button);
    expect(tooltip()).toBeNull();
    expect(button.getAttribute("aria-describedby")).toBeNull();
  });

  it("never opens for a touch, nor when the pointer leaves before the delay", () => {
    render(<Mark />);
    const button = screen.getByRole("button", { name: "Mark" });
    fireEvent.pointerMove(button, { pointerType: "touch" });
    act(() => vi.advanceTimersByTime(500));
    expect(tooltip()).toBeNull();
    fireEvent.pointerMove(button, { pointerType: "mouse" });
    fireEvent.pointerLeave(button);
    act(() => vi.advanceTimersByTime(500));
    expect(tooltip()).toBeNull();
  });

  it("opens at once on keyboard focus and closes on Escape, blur and a click", () => {
    const onClick = vi.fn();
    render(<Mark onClick={onClick} />);
    const button = screen.getByRole("button", { name: "Mark" });
    fireEvent.focus(button);
    expect(tooltip()).not.toBeNull();
    fireEvent.keyDown(document, { key: "Escape" });
    expect(tooltip()).toBeNull();
    fireEvent.focus(button);
    fireEvent.blur(button);
    expect(tooltip()).toBeNull();
    fireEvent.focus(button);
    fireEvent.click(button);
    expect(tooltip()).toBeNull();
    expect(onClick).toHaveBeenCalledOnce();
  });

  it("does not open on the focus a press gives", () => {
    render(<Mark />);
    const button = screen.getByRole("button", { name: "Mark" });
    fireEvent.pointerDown(button);
    fireEvent.focus(button);
    expect(tooltip()).toBeNull();
  });
});
