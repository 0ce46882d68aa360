import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { AccountDialog } from "@/features/accounts/components/account-dialog";
import {
  commandsSent,
  group,
  installBridge,
  ledger,
  renderWithLedger,
  stubLayoutApis,
  type Handler,
} from "@/features/accounts/components/test-harness";
import type { AccountDto } from "@/types/api";

let success: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  stubLayoutApis();
  success = vi.spyOn(toast, "success");
});
afterEach(() => {
  cleanup();
  document.body.style.pointerEvents = "";
});

function bridge(overrides: Record<string, Handler> = {}) {
  return installBridge({
    ledger_get: () => ledger(),
    account_list: () => [],
    category_group_list: () => [group("g4", "Debt Payments", [["c1", "Loan Payment"]])],
    account_create: (args) => ({ id: "new", ...(args.input as object) }),
    account_update: (args) => ({ id: args.id, name: (args.input as { name: string }).name }),
    ...overrides,
  });
}

const loan: AccountDto = {
  id: "a1",
  ledger_id: "ledger-1",
  name: "Car",
  account_type: "loan",
  closed_at: null,
  transfer_category_id: null,
  current_balance_minor: 0,
  created_at: "",
  updated_at: "",
};

async function fillNewAccount(name: string, balance?: string) {
  await userEvent.type(await screen.findByRole("textbox", { name: "Account Name" }), name);
  if (balance) {
    await userEvent.type(screen.getByRole("textbox", { name: "Opening Balance" }), balance);
  }
}

describe("AccountDialog, creating", () => {
  it.each([
    // typed opening balance, minor units sent
    ["", 0],
    ["1234.56", 123456],
    ["-0.5", -50],
  ])("sends the opening balance %j as %i minor units", async (typed, minor) => {
    const invoke = bridge();
    const onClose = vi.fn();
    renderWithLedger(<AccountDialog open onClose={onClose} />);

    await fillNewAccount("  Checking  ", typed);
    await userEvent.click(screen.getByRole("button", { name: "Create" }));

    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(invoke).toHaveBeenCalledWith("account_create", {
      ledgerId: "ledger-1",
      input: { name: "Checking", account_type: "cash", opening_balance_minor: minor },
    });
    expect(success).toHaveBeenCalledWith("Account created.");
  });

  // The amount field cuts extra decimals as they are typed and drops a lone minus sign when it
  // loses the focus; Enter sends the form with the sign still in it.
  it("refuses an opening balance the reader cannot take, without sending anything", async () => {
    const invoke = bridge();
    renderWithLedger(<AccountDialog open onClose={() => {}} />);

    await fillNewAccount("Checking", "-{Enter}");

    expect((await screen.findByRole("alert")).textContent).toBe(
      "Opening balance must be a number.",
    );
    expect(commandsSent(invoke)).not.toContain("account_create");
  });

  it.each([
    ["Loan", "Loan accounts require a payment category.", "Payment Category"],
    ["Tracking", "Tracking accounts require a contribution category.", "Contribution Category"],
  ])("stops a %s account without its category", async (typeLabel, message, field) => {
    const invoke = bridge();
    renderWithLedger(<AccountDialog open onClose={() => {}} />);

    await fillNewAccount("Car");
    await userEvent.click(screen.getByRole("button", { name: new RegExp(`^${typeLabel}`) }));
    await userEvent.click(screen.getByRole("button", { name: "Create" }));

    const refusal = await screen.findByRole("alert");
    expect(refusal.textContent).toBe(message);
    const picker = screen.getByRole("button", { name: field });
    expect(picker.getAttribute("aria-invalid")).toBe("true");
    expect(picker.getAttribute("aria-errormessage")).toBe(refusal.id);
    expect(commandsSent(invoke)).not.toContain("account_create");
  });

  it("checks the name before the category, and sends a chosen category", async () => {
    const invoke = bridge();
    renderWithLedger(<AccountDialog open onClose={() => {}} />);
    await userEvent.click(await screen.findByRole("button", { name: /^Loan/ }));
    await userEvent.click(screen.getByRole("button", { name: "Create" }));
    const refusal = await screen.findByRole("alert");
    expect(refusal.textContent).toBe("Account name is required.");
    // The message belongs to the name field, and only to it.
    const name = screen.getByRole("textbox", { name: "Account Name" });
    expect(name.getAttribute("aria-invalid")).toBe("true");
    expect(name.getAttribute("aria-describedby")).toBe(refusal.id);
    expect(name.getAttribute("aria-errormessage")).toBe(refusal.id);
    expect(
      screen.getByRole("button", { name: "Payment Category" }).getAttribute("aria-invalid"),
    ).toBeNull();

    await fillNewAccount("Car");
    await userEvent.click(await screen.findByRole("button", { name: "Payment Category" }));
    await userEvent.click(await screen.findByRole("option", { name: "Loan Payment" }));
    expect(screen.getByRole("button", { name: "Payment Category" }).textContent).toBe(
      "Debt Payments / Loan Payment",
    );
    await userEvent.click(screen.getByRole("button", { name: "Create" }));

    await waitFor(() =>
      expect(invoke).toHaveBeenCalledWith("account_create", {
        ledgerId: "ledger-1",
        input: {
          name: "Car",
          account_type: "loan",
          transfer_category_id: "c1",
          opening_balance_minor: 0,
        },
      }),
    );
  });

  it("shows the core's own message when it refuses, and keeps the entries", async () => {
    bridge({
      account_create: () => {
        throw { code: "validation", message: "Transfer category must be visible" };
      },
    });
    const onClose = vi.fn();
    renderWithLedger(<AccountDialog open onClose={onClose} />);

    await fillNewAccount("Checking", "5");
    await userEvent.click(screen.getByRole("button", { name: "Create" }));

    expect((await screen.findByRole("alert")).textContent).toBe(
      "Transfer category must be visible",
    );
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole<HTMLInputElement>("textbox", { name: "Account Name" }).value).toBe(
      "Checking",
    );
  });

  it("takes the ledger's decimals and separators for the opening balance", async () => {
    const invoke = bridge({
      ledger_get: () =>
        ledger({ currency: "KWD", currency_minor_unit: 3, number_format: "dot_comma" }),
    });
    renderWithLedger(<AccountDialog open onClose={() => {}} />);
    const field = await screen.findByRole<HTMLInputElement>("textbox", {
      name: "Opening Balance",
    });
    await waitFor(() => expect(field.placeholder).toBe("0,000"));

    await fillNewAccount("Wallet", "1234,5678");
    expect(field.value).toBe("1.234,567");
    await userEvent.click(screen.getByRole("button", { name: "Create" }));

    await waitFor(() =>
      expect(invoke).toHaveBeenCalledWith(
        "account_create",
        expect.objectContaining({
          input: expect.objectContaining({ opening_balance_minor: 1234567 }),
        }),
      ),
    );
  });
});

describe("AccountDialog, editing", () => {
  it("stops renaming a loan account that has no category", async () => {
    const invoke = bridge();
    renderWithLedger(<AccountDialog open onClose={() => {}} account={loan} />);

    expect(await screen.findByText("Edit Account")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Save" }));

    expect((await screen.findByRole("alert")).textContent).toBe(
      "Loan accounts require a payment category.",
    );
    expect(commandsSent(invoke)).not.toContain("account_update");
  });

  it("renames with the trimmed name and shows the fixed type and category", async () => {
    const invoke = bridge();
    const onClose = vi.fn();
    renderWithLedger(
      <AccountDialog open onClose={onClose} account={{ ...loan, transfer_category_id: "c1" }} />,
    );

    expect(await screen.findByText("Debt Payments / Loan Payment")).toBeTruthy();
    expect(screen.getByText("Account type cannot be changed after creation.")).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Opening Balance" })).toBeNull();
    const name = screen.getByRole("textbox", { name: "Account Name" });
    await userEvent.clear(name);
    await userEvent.type(name, " Car loan {Enter}");

    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(invoke).toHaveBeenCalledWith("account_update", {
      id: "a1",
      input: { name: "Car loan" },
    });
    expect(success).toHaveBeenCalledWith("Account updated.");
  });
});
