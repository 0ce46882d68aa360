import { cleanup, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { LiveAnnouncer } from "@/components/live-announcer";
import { TransactionEntryForm } from "@/features/transactions/components/entry/transaction-entry-form";
import { LEDGER, row } from "@/test/register-fixtures";
import {
  categoryGroups,
  installBridge,
  ledgerRecord,
  renderInLedger,
  stubLayoutApis,
} from "@/test/register-harness";
import type { AccountDto } from "@/types/api";

const account = (id: string, name: string): AccountDto => ({
  id,
  ledger_id: LEDGER,
  name,
  account_type: "cash",
  closed_at: null,
  transfer_category_id: null,
  current_balance_minor: 0,
  created_at: "",
  updated_at: "",
});

function setUp(lastCategory: string | null = null) {
  return installBridge({
    ledger_get: () => ledgerRecord,
    account_list: () => [account("a1", "Checking"), account("a2", "Savings")],
    category_group_list: () => categoryGroups(),
    transaction_payee_suggestions: () => [],
    transaction_payee_last_category: () => lastCategory,
  });
}

function renderForm(rowOverrides: Parameters<typeof row>[0] = {}) {
  const onSave = vi.fn(async () => undefined);
  const onCancel = vi.fn();
  renderInLedger(
    <TransactionEntryForm
      row={row({ id: "", payee: "", category_id: null, amount_minor: 0, ...rowOverrides })}
      oneAccountView
      onSave={onSave}
      onCancel={onCancel}
    />,
  );
  return { onSave, onCancel };
}

const highlighted = () =>
  screen.getByRole("combobox", { name: "Payee" }).getAttribute("aria-activedescendant") &&
  document.getElementById(
    screen.getByRole("combobox", { name: "Payee" }).getAttribute("aria-activedescendant")!,
  )?.textContent;

describe("the payee field's keys", () => {
  beforeEach(stubLayoutApis);
  afterEach(cleanup);

  it("moves the highlight round the list and gives up Escape in stages", async () => {
    setUp();
    const { onCancel } = renderForm();
    await userEvent.click(screen.getByRole("combobox", { name: "Payee" }));
    await userEvent.keyboard("Sav");
    await screen.findByRole("option", { name: "Transfer to Savings" });

    await userEvent.keyboard("{ArrowUp}");
    expect(highlighted()).toBe("Transfer to account");
    await userEvent.keyboard("{ArrowDown}");
    expect(highlighted()).toBe("Use typed payee: Sav");
    await userEvent.keyboard("{ArrowUp}");
    expect(highlighted()).toBeFalsy();

    await userEvent.keyboard("{ArrowDown}{Escape}");
    expect(highlighted()).toBeFalsy();
    expect(onCancel).not.toHaveBeenCalled();
    await userEvent.keyboard("{Escape}");
    expect(onCancel).toHaveBeenCalledOnce();
  });

  it("saves on Enter with nothing highlighted, stopped by the field errors", async () => {
    setUp();
    const { onSave } = renderForm();
    await userEvent.click(screen.getByRole("combobox", { name: "Payee" }));
    await userEvent.keyboard("{Enter}");
    expect(await screen.findByText("Payee is required")).toBeDefined();
    expect(screen.getByText("Category is required")).toBeDefined();
    expect(onSave).not.toHaveBeenCalled();
  });

  it("picks a transfer target from the side list and saves the transfer", async () => {
    setUp();
    const { onSave } = renderForm();
    await userEvent.click(screen.getByRole("combobox", { name: "Payee" }));
    await screen.findByRole("option", { name: "Transfer to account" });
    await userEvent.keyboard("{ArrowDown}{ArrowRight}");
    expect(highlighted()).toBe("Savings");
    await userEvent.keyboard("{Enter}");

    expect(screen.getByRole<HTMLInputElement>("combobox", { name: "Payee" }).value).toBe(
      "Transfer: Savings",
    );
    expect(screen.getByRole("textbox", { name: "Category" }).textContent).toBe(
      "Account Activity: Transfer",
    );
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Memo");
    await userEvent.tab();
    await userEvent.keyboard("25{Enter}");
    await waitFor(() => expect(onSave).toHaveBeenCalledOnce());
    expect((onSave.mock.calls[0] as unknown[])[0]).toMatchObject({
      account_id: "a1",
      to_account_id: "a2",
      category_id: "transfer",
      payee: "Transfer: Savings",
      amount_minor: -2500,
    });
  });

  it("opens the category list by Tab with nothing picked: Enter keeps it empty, the arrows pick", async () => {
    setUp();
    const { onSave } = renderForm();
    await userEvent.click(screen.getByRole("combobox", { name: "Payee" }));
    await userEvent.keyboard("Corner Grocer{Tab}");
    const list = await screen.findByRole("listbox");
    await waitFor(() => expect(document.activeElement).toBe(list));
    expect(list.querySelector("[data-highlighted]")).toBeNull();

    await userEvent.keyboard("{Enter}");
    expect(await screen.findByText("Category is required")).toBeDefined();
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByRole("combobox", { name: "Category" }).textContent).toBe("Select category");
    expect(onSave).not.toHaveBeenCalled();

    await userEvent.keyboard("{Enter}");
    await screen.findByRole("listbox");
    await userEvent.keyboard("{ArrowDown}");
    await waitFor(() => expect(document.activeElement?.getAttribute("role")).toBe("option"));
    const first = document.activeElement?.textContent;
    await userEvent.keyboard("{Enter}");
    await waitFor(() =>
      expect(screen.getByRole("combobox", { name: "Category" }).textContent).toBe(first),
    );
  });

  it("takes the last category of a payee typed and left", async () => {
    setUp("food");
    renderForm();
    await userEvent.click(screen.getByRole("combobox", { name: "Payee" }));
    await userEvent.keyboard("Corner Grocer");
    await userEvent.click(screen.getByRole("textbox", { name: "Memo" }));
    await waitFor(() =>
      expect(screen.getByRole("combobox", { name: "Category" }).textContent).toBe("Groceries"),
    );
  });

  it("moves on to the memo when Enter chooses the category already filled in", async () => {
    setUp("food");
    renderForm();
    await userEvent.click(screen.getByRole("combobox", { name: "Payee" }));
    await userEvent.keyboard("Corner Grocer{Tab}");
    // The open list hides the rest of the form from the accessibility tree.
    const field = () => document.querySelector('[aria-label="Category"]')?.textContent;
    await waitFor(() => expect(field()).toBe("Groceries"));
    const list = await screen.findByRole("listbox");
    await waitFor(() => expect(list.contains(document.activeElement)).toBe(true));
    await userEvent.keyboard("Groc");
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Groceries"));
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
    await waitFor(() => expect(document.activeElement?.getAttribute("aria-label")).toBe("Memo"));
  });

  it("shows a Starting Balance row's payee and category read-only", async () => {
    setUp();
    renderForm({
      payee: "Starting Balance",
      category_id: "inflow",
      category_display: "Available to Budget",
    });
    expect(await screen.findByRole("textbox", { name: "Payee" })).toBeDefined();
    expect(screen.getByRole("textbox", { name: "Category" }).textContent).toBe(
      "Available to Budget",
    );
    expect(screen.queryByRole("combobox", { name: "Payee" })).toBeNull();
  });
});

describe("a refused save", () => {
  beforeEach(stubLayoutApis);
  afterEach(cleanup);

  const errorOf = (field: HTMLElement) => {
    const described = field.getAttribute("aria-describedby");
    expect(field.getAttribute("aria-errormessage")).toBe(described);
    return document.getElementById(described ?? "")?.textContent;
  };

  it("ties each message to its field and says them once in the live region", async () => {
    setUp();
    renderInLedger(<LiveAnnouncer />);
    const { onSave } = renderForm();
    const payee = screen.getByRole("combobox", { name: "Payee" });
    await userEvent.click(payee);
    await userEvent.keyboard("{Enter}");

    const category = screen.getByRole("combobox", { name: "Category" });
    expect(category.getAttribute("aria-invalid")).toBe("true");
    expect(errorOf(category)).toBe("Category is required");
    expect(payee.getAttribute("aria-invalid")).toBe("true");
    expect(errorOf(payee)).toBe("Payee is required");
    const region = screen.getByRole("status");
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.textContent).toBe("Payee is required. Category is required");
    expect(onSave).not.toHaveBeenCalled();

    // A second refusal is a new message, read again; a mended field loses its error.
    const said = region.firstElementChild;
    await userEvent.keyboard("Market{Enter}");
    await waitFor(() => expect(region.textContent).toBe("Category is required"));
    expect(region.firstElementChild).not.toBe(said);
    expect(payee.getAttribute("aria-invalid")).toBeNull();
    expect(payee.getAttribute("aria-describedby")).toBeNull();
  });
});
