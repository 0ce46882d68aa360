import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  RAIL_CLOSE_DELAY_MS,
  RAIL_OPEN_DELAY_MS,
  useRailHover,
} from "@/features/accounts/lib/use-rail-hover";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

function rail() {
  const { result } = renderHook(() => useRailHover());
  const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
  return { result, wait, run: (step: () => void) => act(step) };
}

describe("useRailHover", () => {
  it("opens a hovered type after 120 ms and closes it 180 ms after the pointer leaves", () => {
    const { result, wait, run } = rail();

    run(() => result.current.enter("cash"));
    wait(RAIL_OPEN_DELAY_MS - 1);
    expect(result.current.openType).toBeNull();
    wait(1);
    expect(result.current.openType).toBe("cash");

    run(() => result.current.leave());
    wait(RAIL_CLOSE_DELAY_MS - 1);
    expect(result.current.openType).toBe("cash");
    wait(1);
    expect(result.current.openType).toBeNull();
  });

  it("switches at once from an open type's popover to another type", () => {
    const { result, wait, run } = rail();
    run(() => result.current.enter("cash"));
    wait(RAIL_OPEN_DELAY_MS);

    run(() => {
      result.current.leave();
      result.current.enter("credit");
    });

    expect(result.current.openType).toBe("credit");
    wait(RAIL_CLOSE_DELAY_MS);
    expect(result.current.openType).toBe("credit");
  });

  it("stays open when the pointer comes back within the grace period, as into the popover", () => {
    const { result, wait, run } = rail();
    run(() => result.current.enter("loan"));
    wait(RAIL_OPEN_DELAY_MS);

    run(() => result.current.leave());
    wait(RAIL_CLOSE_DELAY_MS - 10);
    run(() => result.current.enter("loan"));
    wait(RAIL_CLOSE_DELAY_MS * 2);

    expect(result.current.openType).toBe("loan");
  });

  it("never opens a type the pointer left before the wait was over", () => {
    const { result, wait, run } = rail();
    run(() => result.current.enter("cash"));
    wait(RAIL_OPEN_DELAY_MS / 2);
    run(() => result.current.leave());
    wait(RAIL_OPEN_DELAY_MS + RAIL_CLOSE_DELAY_MS);

    expect(result.current.openType).toBeNull();
  });

  it("a click opens or closes at once, cancelling a pending hover", () => {
    const { result, wait, run } = rail();
    run(() => result.current.enter("tracking"));
    run(() => result.current.set("tracking"));
    expect(result.current.openType).toBe("tracking");

    run(() => result.current.set(null));
    wait(RAIL_OPEN_DELAY_MS);
    expect(result.current.openType).toBeNull();
  });
});
