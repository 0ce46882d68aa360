import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import { DataToolsCard } from "@/features/settings/components/data-tools-card";
import { showSuccessFromBeforeReload } from "@/lib/after-reload";
import { APP_STATE_STORAGE_KEY } from "@/stores/app-state";
import { callsOf, installBridge, newClient, stubLayoutApis } from "@/test/page-harness";
import type { BackupInfo } from "@/types/api";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

const BACKUP: BackupInfo = {
  path: "/data/backups/quillmarsh_20260314_093015042.quillmarsh-backup",
  ledger_name: "Household",
  created_at: "2026-03-14T09:30:15.042+00:00",
  app_version: "0.3.3",
  size_bytes: 1_536,
};

const SIDEBAR_KEY = "sidebar-account-groups-collapsed";

let backups: BackupInfo[];

beforeAll(stubLayoutApis);

beforeEach(() => {
  vi.clearAllMocks();
  backups = [];
  localStorage.setItem(APP_STATE_STORAGE_KEY, '{"state":{"activeLedgerId":"l1"},"version":0}');
  localStorage.setItem(SIDEBAR_KEY, '{"cash":true}');
});

afterEach(() => {
  cleanup();
  delete window.__QM__;
  localStorage.clear();
  sessionStorage.clear();
  document.body.style.pointerEvents = "";
});

function renderCard() {
  const reload = vi.fn();
  const client = newClient();
  client.setQueryData(["ledgers"], [{ id: "l1" }]);
  render(
    <QueryClientProvider client={client}>
      <DataToolsCard reload={reload} />
    </QueryClientProvider>,
  );
  return { reload, client, user: userEvent.setup() };
}

// What the reloaded page says when it starts.
function toastAfterReload() {
  vi.mocked(toast.success).mockClear();
  showSuccessFromBeforeReload();
  return vi.mocked(toast.success).mock.calls.map(([message]) => message);
}

function deferred() {
  let settle!: { resolve: (v: unknown) => void; reject: (e: unknown) => void };
  const promise = new Promise((resolve, reject) => (settle = { resolve, reject }));
  return { promise, ...settle };
}

describe("DataToolsCard", () => {
  it("backs up, then lists the new backup with its size and version", async () => {
    installBridge({
      app_list_backups: () => backups,
      app_backup_now: () => {
        backups = [BACKUP];
        return { path: BACKUP.path, size_bytes: BACKUP.size_bytes };
      },
    });
    const { user } = renderCard();
    expect(await screen.findByText("No backups found yet.")).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Full data backup" }));

    const entry = await screen.findByRole("listitem", { name: "Household" });
    expect(toast.success).toHaveBeenCalledWith(`Backup created at ${BACKUP.path}`);
    expect(entry.textContent).toContain(BACKUP.path);
    expect(entry.textContent).toContain(
      `Created ${new Date(BACKUP.created_at).toLocaleString()} • 1.5 KB • app 0.3.3`,
    );
  });

  it("restores a backup and starts the page afresh, keeping the sidebar's keys", async () => {
    backups = [BACKUP];
    const invoke = installBridge({
      app_list_backups: () => backups,
      app_restore_from_backup: () => null,
    });
    const { user, reload, client } = renderCard();

    const entry = await screen.findByRole("listitem", { name: "Household" });
    await user.click(within(entry).getByRole("button", { name: "Restore" }));
    const dialog = await screen.findByRole("dialog", { name: "Restore backup" });
    expect(dialog.textContent).toContain(
      `Restore Household from ${new Date(BACKUP.created_at).toLocaleString()}.`,
    );
    expect(dialog.textContent).toContain("App version in backup: 0.3.3");
    expect(dialog.textContent).toContain("Backup size: 1.5 KB");
    await user.click(within(dialog).getByRole("button", { name: "Restore backup" }));

    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(callsOf(invoke, "app_restore_from_backup")).toEqual([{ backupPath: BACKUP.path }]);
    expect(toast.success).toHaveBeenCalledWith("Backup restored. Reloading desktop app…");
    expect(localStorage.getItem(APP_STATE_STORAGE_KEY)).toBeNull();
    expect(localStorage.getItem(SIDEBAR_KEY)).toBe('{"cash":true}');
    expect(client.getQueryData(["ledgers"])).toBeUndefined();
    expect(toastAfterReload()).toEqual(["Backup restored. Reloading desktop app…"]);
  });

  it("holds the reset dialog open against Escape while the reset runs", async () => {
    const reset = deferred();
    installBridge({ app_list_backups: () => [], app_reset_local_data: () => reset.promise });
    const { user, reload } = renderCard();

    await user.click(screen.getByRole("button", { name: "Reset local data" }));
    const dialog = await screen.findByRole("dialog", { name: "Reset local data" });
    await user.click(within(dialog).getByRole("button", { name: "Reset local data" }));
    const running = await within(dialog).findByRole("button", { name: "Resetting…" });
    expect(running).toHaveProperty("disabled", true);
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toHaveProperty("disabled", true);

    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog", { name: "Reset local data" })).toBeTruthy();

    reset.resolve(null);
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(toast.success).toHaveBeenCalledWith("Local desktop data reset. Reloading app…");
    expect(localStorage.getItem(APP_STATE_STORAGE_KEY)).toBeNull();
    expect(toastAfterReload()).toEqual(["Local desktop data reset. Reloading app…"]);
  });

  it.each([
    ["a core refusal", { code: "storage_error", message: "disk full" }, "disk full"],
    ["a failure without words", { code: "internal", message: " " }, "Failed to reset local data."],
  ])("keeps everything after %s of the reset", async (_name, failure, text) => {
    installBridge({
      app_list_backups: () => [],
      app_reset_local_data: () => {
        throw failure;
      },
    });
    const { user, reload } = renderCard();

    await user.click(screen.getByRole("button", { name: "Reset local data" }));
    const dialog = await screen.findByRole("dialog", { name: "Reset local data" });
    await user.click(within(dialog).getByRole("button", { name: "Reset local data" }));

    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(text));
    expect(screen.getByRole("dialog", { name: "Reset local data" })).toBeTruthy();
    expect(reload).not.toHaveBeenCalled();
    expect(localStorage.getItem(APP_STATE_STORAGE_KEY)).not.toBeNull();
    expect(toastAfterReload()).toEqual([]);
  });
});
