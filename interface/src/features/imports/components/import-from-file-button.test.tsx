import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ImportFromFileButton } from "@/features/imports/components/import-from-file-button";
import { withBalance } from "@/lib/api/use-accounts";
import {
  callsOf,
  installBridge,
  ledger,
  LEDGER_ID,
  renderInLedger,
  stubLayoutApis,
} from "@/test/page-harness";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));

const account = (id: string, closed: boolean) =>
  withBalance(
    {
      id,
      ledger_id: LEDGER_ID,
      name: id,
      account_type: "cash",
      closed_at: closed ? "2024-01-01T00:00:00.000Z" : null,
      transfer_category_id: null,
      current_balance_minor: 0,
      created_at: "",
      updated_at: "",
    },
    2,
  );

function setup(props: Parameters<typeof ImportFromFileButton>[0]) {
  const invoke = installBridge({ ledger_get: () => ledger() });
  renderInLedger(<ImportFromFileButton {...props} />);
  return { invoke, button: screen.getByRole("button", { name: "Import from File" }) };
}

beforeEach(stubLayoutApis);
afterEach(() => {
  cleanup();
  vi.clearAllMocks();
});

describe("Import from File", () => {
  it("is disabled with its reason for a closed account, and still reachable", async () => {
    const { button } = setup({
      accountId: "a",
      accountClosed: true,
      accounts: [account("a", true)],
    });
    expect((button as HTMLButtonElement).disabled).toBe(false);
    expect(button.getAttribute("aria-disabled")).toBe("true");
    const reason = document.getElementById(button.getAttribute("aria-describedby") ?? "");
    expect(reason?.textContent).toBe("Cannot import transactions to closed accounts");
    const dialogOpen = vi.fn(async () => null);
    window.__QM__!.dialogOpen = dialogOpen;
    await userEvent.click(button);
    expect(dialogOpen).not.toHaveBeenCalled();
  });

  it("is disabled for all accounts with none open", () => {
    const { button } = setup({
      accountClosed: false,
      accounts: [account("a", true), account("b", true)],
    });
    expect((button as HTMLButtonElement).disabled).toBe(true);
  });

  it("opens the CSV dialog for the csv filter and nothing when cancelled", async () => {
    const user = userEvent.setup();
    const { invoke, button } = setup({
      accountId: "a",
      accountClosed: false,
      accounts: [account("a", false)],
    });
    const dialogOpen = vi.fn(async () => null);
    window.__QM__!.dialogOpen = dialogOpen;
    await user.click(button);
    expect(dialogOpen).toHaveBeenCalledWith({
      multiple: false,
      directory: false,
      filters: [{ name: "CSV Files", extensions: ["csv"] }],
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(callsOf(invoke, "import_csv_preview")).toEqual([]);
  });

  it("reports a file dialog that fails in a toast", async () => {
    const user = userEvent.setup();
    const { button } = setup({ accountClosed: false, accounts: [account("a", false)] });
    window.__QM__!.dialogOpen = async () => {
      throw { code: "internal", message: "Portal unavailable" };
    };
    await user.click(button);
    await waitFor(() =>
      expect(toast.error).toHaveBeenCalledWith(
        "Unable to open the file picker. Portal unavailable",
      ),
    );
  });
});
