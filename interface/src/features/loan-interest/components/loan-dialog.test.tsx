import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { useDialogSave } from "@/features/loan-interest/components/loan-dialog";

describe("a dialog's save", () => {
  it("closes the dialog once the save is done", async () => {
    const onClose = vi.fn();
    const { result } = renderHook(() => useDialogSave(onClose));
    await act(() => result.current.save(() => Promise.resolve("saved"), "Unable to save."));
    expect(onClose).toHaveBeenCalledOnce();
    expect(result.current.error).toBeNull();
  });

  it.each([
    ["an exception with a message", new Error("Rate already recorded"), "Rate already recorded"],
    ["anything else", "refused", "Unable to save."],
  ])("stays open on %s and says why", async (_, failure, shown) => {
    const onClose = vi.fn();
    const { result } = renderHook(() => useDialogSave(onClose));
    await act(() => result.current.save(() => Promise.reject(failure), "Unable to save."));
    expect(onClose).not.toHaveBeenCalled();
    expect(result.current.error).toBe(shown);
  });
});
