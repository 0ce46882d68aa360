import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { SIDEBAR_TRANSITION_START, useSidebarCollapse } from "@/components/layout/sidebar-state";

describe("collapsing the sidebar", () => {
  beforeEach(() =>
    vi.useFakeTimers({
      toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
    }),
  );
  afterEach(() => vi.useRealTimers());

  it("hides the labels at once and the account area 100 ms later, then saves", () => {
    const save = vi.fn();
    const started = vi.fn();
    window.addEventListener(SIDEBAR_TRANSITION_START, started);
    const { result } = renderHook(() => useSidebarCollapse(false, save));

    act(() => result.current.toggle());
    expect(result.current).toMatchObject({
      collapsed: true,
      labelsShown: false,
      accountsShown: true,
    });
    expect(started).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(100));
    expect(result.current.accountsShown).toBe(false);
    act(() => vi.advanceTimersByTime(120));
    expect(save.mock.calls).toEqual([[true]]);
    window.removeEventListener(SIDEBAR_TRANSITION_START, started);
  });

  it("toggled twice within 100 ms stays expanded with its accounts and saves only the last state", () => {
    const save = vi.fn();
    const { result } = renderHook(() => useSidebarCollapse(false, save));
    act(() => result.current.toggle());
    act(() => vi.advanceTimersByTime(50));
    act(() => result.current.toggle());
    act(() => vi.advanceTimersByTime(500));
    expect(result.current).toEqual(
      expect.objectContaining({ collapsed: false, labelsShown: true, accountsShown: true }),
    );
    expect(save.mock.calls).toEqual([[false]]);
  });

  it("takes over a stored state changed elsewhere", () => {
    const { result, rerender } = renderHook(({ stored }) => useSidebarCollapse(stored, vi.fn()), {
      initialProps: { stored: false },
    });
    rerender({ stored: true });
    expect(result.current).toMatchObject({
      collapsed: true,
      labelsShown: false,
      accountsShown: false,
    });
  });
});
