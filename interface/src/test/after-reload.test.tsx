import { act, cleanup, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { toast } from "sonner";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

import { App } from "@/app/app";
import {
  AFTER_RELOAD_TOAST_MS,
  keepSuccessForReload,
  showSuccessFromBeforeReload,
} from "@/lib/after-reload";
import { installBridge, stubLayoutApis } from "@/test/page-harness";

const RESTORED = "Backup restored. Reloading desktop app…";

beforeAll(stubLayoutApis);

afterEach(() => {
  // Before the clean-up below, which reaches the storage the faults took away.
  vi.restoreAllMocks();
  cleanup();
  delete window.__QM__;
  sessionStorage.clear();
  localStorage.clear();
});

// The page as main.tsx starts it, on the ledger list of an install without ledgers.
async function startPage() {
  installBridge({ ledger_list: () => [], app_get_info: () => null });
  await act(async () => {
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
  });
}

describe("success toast across a reload", () => {
  it("shows the kept message once when the page starts, and not after the next reload", async () => {
    const success = vi.spyOn(toast, "success");
    keepSuccessForReload(RESTORED);

    await startPage();
    expect(await screen.findByText(RESTORED)).toBeTruthy();
    expect(success.mock.calls).toEqual([[RESTORED, { duration: AFTER_RELOAD_TOAST_MS }]]);

    cleanup();
    await startPage();
    await screen.findByRole("heading", { name: "All budgets" });
    expect(success).toHaveBeenCalledTimes(1);
  });

  it("shows nothing when nothing was kept", () => {
    const success = vi.spyOn(toast, "success").mockImplementation(() => 0);
    showSuccessFromBeforeReload();
    expect(success).not.toHaveBeenCalled();
  });

  // Each fault leaves the page working and shows nothing rather than something twice.
  it.each([
    [
      "storage the web view refuses",
      () =>
        vi.spyOn(window, "sessionStorage", "get").mockImplementation(() => {
          throw new DOMException("denied", "SecurityError");
        }),
    ],
    [
      "a full storage",
      () =>
        vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
          throw new DOMException("full", "QuotaExceededError");
        }),
    ],
    [
      "a kept message that cannot be removed",
      () =>
        vi.spyOn(Storage.prototype, "removeItem").mockImplementation(() => {
          throw new DOMException("denied", "SecurityError");
        }),
    ],
  ])("survives %s", (_name, fault) => {
    const success = vi.spyOn(toast, "success").mockImplementation(() => 0);
    fault();

    expect(() => keepSuccessForReload(RESTORED)).not.toThrow();
    expect(() => showSuccessFromBeforeReload()).not.toThrow();
    expect(success).not.toHaveBeenCalled();
  });
});
