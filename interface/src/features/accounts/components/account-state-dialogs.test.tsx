import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { CloseReopenAccountDialog } from "@/features/accounts/components/close-reopen-account-dialog";
import { DeleteAccountDialog } from "@/features/accounts/components/delete-account-dialog";
import {
  commandsSent,
  installBridge,
  ledger,
  renderWithLedger,
  stubLayoutApis,
  type Handler,
} from "@/features/accounts/components/test-harness";
import { withBalance } from "@/lib/api/use-accounts";
import type { AccountDto } from "@/types/api";

beforeEach(stubLayoutApis);
afterEach(() => {
  cleanup();
  document.body.style.pointerEvents = "";
});

const dto: AccountDto = {
  id: "a1",
  ledger_id: "ledger-1",
  name: "Visa",
  account_type: "credit",
  closed_at: null,
  transfer_category_id: null,
  current_balance_minor: -123456789,
  created_at: "",
  updated_at: "",
};

function bridge(overrides: Record<string, Handler>) {
  return installBridge({
    ledger_get: () => ledger({ currency: "EUR", number_format: "dot_comma" }),
    account_list: () => [dto],
    ...overrides,
  });
}

const envelope = (message: string) => ({ code: "conflict", message });

describe("CloseReopenAccountDialog", () => {
  it("shows the balance in the ledger's format and closes the account", async () => {
    const invoke = bridge({ account_close: () => ({ ...dto, closed_at: "now" }) });
    const success = vi.spyOn(toast, "success");
    const onClose = vi.fn();
    renderWithLedger(
      <CloseReopenAccountDialog open account={withBalance(dto, 2)} onClose={onClose} />,
    );

    expect(await screen.findByText("-1.234.567,89 €")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Close" }));

    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(invoke).toHaveBeenCalledWith("account_close", { id: "a1" });
    expect(success).toHaveBeenCalledWith("Account closed.");
  });

  it("offers reopening a closed account and stays open with the core's refusal as a toast", async () => {
    bridge({
      account_reopen: () => {
        throw envelope("Account is not closed");
      },
    });
    const failure = vi.spyOn(toast, "error");
    const onClose = vi.fn();
    const closed = withBalance({ ...dto, closed_at: "2024-01-01T00:00:00.000Z" }, 2);
    renderWithLedger(<CloseReopenAccountDialog open account={closed} onClose={onClose} />);

    expect(await screen.findByRole("heading", { name: "Reopen account" })).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Reopen" }));

    await waitFor(() => expect(failure).toHaveBeenCalledWith("Account is not closed"));
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "Reopen" })).toBeTruthy();
  });
});

describe("DeleteAccountDialog", () => {
  it("shows the impact counts with grouping, then deletes and calls back", async () => {
    const invoke = bridge({
      account_deletion_info: () => ({
        transaction_count: 1234,
        paired_transaction_count: 2,
        recurring_rule_count: 0,
      }),
      account_delete: () => null,
    });
    const success = vi.spyOn(toast, "success");
    const onClose = vi.fn();
    const onDeleted = vi.fn();
    renderWithLedger(
      <DeleteAccountDialog open account={dto} onClose={onClose} onDeleted={onDeleted} />,
    );

    expect(screen.getByRole("heading", { name: 'Permanently delete "Visa"?' })).toBeTruthy();
    expect(screen.getByRole("status", { name: "Loading deletion impact" })).toBeTruthy();
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Delete account" }).disabled).toBe(
      true,
    );
    expect(await screen.findByText("1.234")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Delete account" }));

    await waitFor(() => expect(onDeleted).toHaveBeenCalledWith("a1"));
    expect(onClose).toHaveBeenCalled();
    expect(success).toHaveBeenCalledWith('"Visa" was permanently deleted.');
    expect(commandsSent(invoke).filter((c) => c === "account_deletion_info")).toHaveLength(1);
  });

  it("after a failed read shows its message and Retry, and deletes only once it has read", async () => {
    let reads = 0;
    bridge({
      account_deletion_info: () => {
        reads += 1;
        if (reads === 1) throw envelope("Account not found: a1");
        return { transaction_count: 3, paired_transaction_count: 0, recurring_rule_count: 1 };
      },
    });
    renderWithLedger(<DeleteAccountDialog open account={dto} onClose={() => {}} />);

    expect((await screen.findByRole("alert")).textContent).toBe("Account not found: a1");
    const remove = screen.getByRole<HTMLButtonElement>("button", { name: "Delete account" });
    expect(remove.disabled).toBe(true);
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));

    expect(await screen.findByText("Recurring schedules")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
    expect(remove.disabled).toBe(false);
  });

  it("keeps the dialog with the deletion's failure, which Cancel clears", async () => {
    bridge({
      account_deletion_info: () => ({
        transaction_count: 1,
        paired_transaction_count: 0,
        recurring_rule_count: 0,
      }),
      account_delete: () => {
        throw envelope(
          "Cannot permanently delete this account because a transaction has an invalid date",
        );
      },
    });
    const onClose = vi.fn();
    const onDeleted = vi.fn();
    renderWithLedger(
      <DeleteAccountDialog open account={dto} onClose={onClose} onDeleted={onDeleted} />,
    );

    await screen.findByText("Transactions in this account");
    await userEvent.click(screen.getByRole("button", { name: "Delete account" }));

    expect((await screen.findByRole("alert")).textContent).toBe(
      "Cannot permanently delete this account because a transaction has an invalid date",
    );
    expect(onDeleted).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalled();
  });
});
