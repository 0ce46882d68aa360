import { cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { stepMonth, todayIso } from "@/lib/dates";
import { transactionKeys } from "@/lib/query-keys";
import { reportRowsReply } from "@/test/page-harness";
import { dto, LEDGER } from "@/test/register-fixtures";
import {
  callsOf,
  categoryGroups,
  installBridge,
  ledgerRecord,
  renderInLedger,
  stubLayoutApis,
  type Handler,
} from "@/test/register-harness";
import type { AccountDto, TransactionDto } from "@/types/api";

import { ReportsScreen } from "@/features/reports/components/reports-screen";
import { monthKey, monthLabel } from "@/features/reports/lib/months";

// jsdom has no canvas: the chart frame stands in as its labelled box, with the option it got,
// and the real table of its figures.
vi.mock("@/features/reports/components/chart-frame", async () => {
  const { ChartFigures } = await import("@/features/reports/components/chart-table");
  return {
    ChartFrame: ({ label, option, table }: { label: string; option: unknown; table: never }) => (
      <>
        <div role="img" aria-label={label} data-option={JSON.stringify(option)} />
        <ChartFigures label={label} table={table} />
      </>
    ),
  };
});

function accountRecord(overrides: Partial<AccountDto> = {}): AccountDto {
  return {
    id: "a1",
    ledger_id: LEDGER,
    name: "Checking",
    account_type: "cash",
    closed_at: null,
    transfer_category_id: null,
    current_balance_minor: 0,
    created_at: "",
    updated_at: "",
    ...overrides,
  };
}

const today = todayIso();
const thisMonth = today.slice(0, 7);

function setUp(handlers: {
  transactions?: TransactionDto[];
  accounts?: AccountDto[];
  reportRows?: Handler;
}) {
  return installBridge({
    ledger_get: () => ledgerRecord,
    account_list: () => handlers.accounts ?? [],
    category_group_list: () => categoryGroups(),
    transaction_report_rows: handlers.reportRows ?? (() => reportRowsReply(handlers.transactions)),
  });
}

beforeEach(() => stubLayoutApis());
afterEach(cleanup);

describe("the reports screen", () => {
  it("reads the whole ledger once and shows the cash flow of the last 12 months", async () => {
    const invoke = setUp({
      accounts: [accountRecord({ current_balance_minor: 170000 })],
      transactions: [
        dto({ date: `${thisMonth}-01`, amount_minor: 250000, category_id: "inflow" }),
        dto({ date: `${thisMonth}-01`, amount_minor: -80000, category_id: "food" }),
      ],
    });
    renderInLedger(<ReportsScreen />);

    const card = await screen.findByRole("region", { name: "Net Cash Flow" });
    expect(within(card).getByText("$1,700.00")).toBeTruthy();
    expect(within(card).getByText("$2,500.00")).toBeTruthy();
    expect(within(card).getByText("-$800.00")).toBeTruthy();
    expect(screen.getByRole("img", { name: "Income vs Expenses" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "Spending Heatmap" })).toBeTruthy();
    expect(screen.getByText("1 groups, 1 categories")).toBeTruthy();
    const figures = screen.getByRole("table", { name: "Income vs Expenses" });
    const month = within(figures).getByRole("row", {
      name: new RegExp(
        `^${monthLabel(Number(thisMonth.slice(0, 4)), Number(thisMonth.slice(5)))} `,
      ),
    });
    expect(
      within(month)
        .getAllByRole("cell")
        .map((c) => c.textContent),
    ).toEqual(["$2,500.00", "$800.00", "$1,700.00", "68%"]);
    expect(screen.getByRole("table", { name: "Spending Breakdown" })).toBeTruthy();
    expect(callsOf(invoke, "transaction_report_rows")).toEqual([{ ledgerId: LEDGER }]);
    expect(callsOf(invoke, "transaction_list")).toEqual([]);
    expect(screen.getByRole("tab", { name: "Cash Flow", selected: true })).toBeTruthy();
  });

  it("gives the ledger's rows back when it is left, and reads them again when opened again", async () => {
    const invoke = setUp({
      transactions: [dto({ date: `${thisMonth}-01`, amount_minor: -80000 })],
    });
    const { client, unmount } = renderInLedger(<ReportsScreen />);
    await screen.findByRole("region", { name: "Net Cash Flow" });
    const key = transactionKeys.reportRows(LEDGER);
    expect(client.getQueryData(key)).toBeDefined();
    unmount();
    expect(client.getQueryData(key)).toBeUndefined();
    renderInLedger(<ReportsScreen />, client);
    await screen.findByRole("region", { name: "Net Cash Flow" });
    expect(callsOf(invoke, "transaction_report_rows")).toHaveLength(2);
  });

  it("moves every report's window with the month navigator", async () => {
    const now = new Date();
    const previous = stepMonth(now.getFullYear(), now.getMonth() + 1, -1);
    setUp({
      accounts: [accountRecord()],
      transactions: [
        dto({ date: `${thisMonth}-15`, amount_minor: -1000, category_id: "food" }),
        dto({ date: `${monthKey(previous.year, previous.month)}-01`, amount_minor: -3000 }),
      ],
    });
    renderInLedger(<ReportsScreen />);
    const card = await screen.findByRole("region", { name: "Net Cash Flow" });
    const last = (year: number, month: number) => `${monthLabel(year, month)}`;
    expect(within(card).getByText(/ — /).textContent).toMatch(
      new RegExp(`— ${last(now.getFullYear(), now.getMonth() + 1)}$`),
    );
    expect(within(card).getAllByText("-$40.00")).toHaveLength(2);

    await userEvent.click(screen.getByRole("button", { name: "Previous month" }));
    expect(within(card).getByText(/ — /).textContent).toMatch(
      new RegExp(`— ${last(previous.year, previous.month)}$`),
    );
    expect(within(card).getAllByText("-$30.00")).toHaveLength(2);
  });

  it("says what is missing on each report of an empty budget", async () => {
    setUp({});
    renderInLedger(<ReportsScreen />);
    expect(await screen.findByText("No cash flow data available")).toBeTruthy();
    expect(
      screen.getByText("Add income and expenses to see your cash flow analysis."),
    ).toBeTruthy();

    await userEvent.click(screen.getByRole("tab", { name: "Net Worth" }));
    expect(await screen.findByText("No account data available")).toBeTruthy();
    expect(screen.getByText("Add some accounts to see your net worth breakdown.")).toBeTruthy();

    await userEvent.click(screen.getByRole("tab", { name: "Account History" }));
    expect(await screen.findByText("No accounts available")).toBeTruthy();
    expect(screen.getByText("Add some accounts to track balance history.")).toBeTruthy();
  });

  it("shows today's net worth with its parts and both donuts", async () => {
    setUp({
      accounts: [
        accountRecord({ current_balance_minor: 500000 }),
        accountRecord({
          id: "a2",
          name: "Visa",
          account_type: "credit",
          current_balance_minor: -120000,
        }),
        accountRecord({
          id: "a3",
          name: "Old",
          closed_at: "2024-01-01T00:00:00.000Z",
          current_balance_minor: 999900,
        }),
      ],
    });
    renderInLedger(<ReportsScreen />);
    await userEvent.click(await screen.findByRole("tab", { name: "Net Worth" }));

    const card = await screen.findByRole("region", { name: "Net Worth" });
    expect(within(card).getByText("$3,800.00")).toBeTruthy();
    expect(within(card).getByText("$5,000.00")).toBeTruthy();
    expect(within(card).getByText("-$1,200.00")).toBeTruthy();
    expect(within(card).getByText("vs last month")).toBeTruthy();
    expect(await screen.findByRole("img", { name: "Net Worth Over Time" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "Assets by account" })).toBeTruthy();
    expect(screen.getByRole("img", { name: "Liabilities by account" })).toBeTruthy();

    const points = () => {
      const option = JSON.parse(
        screen.getByRole("img", { name: "Net Worth Over Time" }).getAttribute("data-option")!,
      ) as { xAxis: { data: string[] } };
      return option.xAxis.data.length;
    };
    expect(points()).toBe(12);
    await userEvent.click(screen.getByRole("button", { name: "5Y" }));
    expect(points()).toBe(60);
  });

  it("shows the core's reason when the rows cannot be read, and tries again", async () => {
    let fail = true;
    setUp({
      reportRows: () => {
        if (fail) throw { code: "storage_error", message: "database is locked" };
        return reportRowsReply();
      },
    });
    renderInLedger(<ReportsScreen />);
    expect(await screen.findByText("database is locked")).toBeTruthy();
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(screen.getByText("No cash flow data available")).toBeTruthy());
  });

  it("brings a report chosen again up to the month picked while another was shown", async () => {
    const now = new Date();
    const previous = stepMonth(now.getFullYear(), now.getMonth() + 1, -1);
    setUp({ accounts: [accountRecord({ current_balance_minor: 5000 })] });
    renderInLedger(<ReportsScreen />);
    const lastMonthShown = () => {
      const option = JSON.parse(
        screen.getByRole("img", { name: "Net Worth Over Time" }).getAttribute("data-option")!,
      ) as { xAxis: { data: string[] } };
      return option.xAxis.data.at(-1);
    };

    await userEvent.click(await screen.findByRole("tab", { name: "Net Worth" }));
    await screen.findByRole("img", { name: "Net Worth Over Time" });
    expect(lastMonthShown()).toBe(monthLabel(now.getFullYear(), now.getMonth() + 1));

    await userEvent.click(screen.getByRole("tab", { name: "Cash Flow" }));
    expect(screen.queryByRole("img", { name: "Net Worth Over Time" })).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Previous month" }));
    await userEvent.click(screen.getByRole("tab", { name: "Net Worth" }));
    expect(lastMonthShown()).toBe(monthLabel(previous.year, previous.month));
  });
});
