import { cleanup, configure, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { PostingDialog } from "@/features/loan-interest/components/posting-dialog";
import { RateChangeDialog } from "@/features/loan-interest/components/rate-change-dialog";
import { RefreshDialog } from "@/features/loan-interest/components/refresh-dialog";
import {
  LoanInterestBanners,
  LoanInterestHeaderControl,
  useLoanInterestRegister,
  type LoanInterestAccount,
} from "@/features/loan-interest/components/register-strip";
import { SetupDialog } from "@/features/loan-interest/components/setup-dialog";
import { StatementDialog } from "@/features/loan-interest/components/statement-dialog";
import { todayIso } from "@/lib/dates";
import { loanInterestKeys } from "@/lib/query-keys";
import {
  callsOf,
  installBridge,
  ledger,
  LEDGER_ID,
  newClient,
  renderInLedger,
  stubLayoutApis,
  type Handler,
} from "@/test/page-harness";
import type {
  LoanInterestConfigurationPreviewDto,
  LoanInterestProjectionDto,
  LoanInterestRateChangePreviewDto,
} from "@/types/api";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), success: vi.fn() } }));

// Each estimate waits out its 300 ms pause; on a busy machine the defaults leave too little room.
configure({ asyncUtilTimeout: 5_000 });
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => stubLayoutApis());
afterEach(() => {
  cleanup();
  document.body.style.pointerEvents = "";
});

const ACCOUNT = "loan-1";

function bridge(handlers: Record<string, Handler>) {
  return installBridge({ ledger_get: () => ledger(), ...handlers });
}

function projection(interest: number, year = 2025, month = 3): LoanInterestProjectionDto {
  return {
    account_id: ACCOUNT,
    year,
    month,
    opening_balance_minor: -100_000,
    interest_amount_minor: interest,
    calculation: {
      year,
      month,
      period_start: "",
      period_end: "",
      opening_balance_minor: -100_000,
      debt_magnitude_minor: 100_000,
      days_in_period: 31,
      interest_amount_minor: interest,
      calculation_version: 1,
      segments: [],
    },
  };
}

function configurationPreview(
  rate: number,
  completed: number,
): LoanInterestConfigurationPreviewDto {
  return {
    account_id: ACCOUNT,
    ledger_id: LEDGER_ID,
    method: "monthly_opening_actual_365",
    accrual_start_date: "2025-01-01",
    annual_rate_micropct: rate,
    projections: [],
    completed_month_count: completed,
    total_completed_interest_minor: completed * 425,
    first_opening_balance_minor: -100_000,
    current_projection: projection(rate / 10_000),
  };
}

// Answers that the test settles itself, in any order.
function deferredAnswers<T>() {
  const pending: { args: Record<string, unknown>; resolve: (value: T) => void }[] = [];
  const handler: Handler = (args) => new Promise<T>((resolve) => pending.push({ args, resolve }));
  return { pending, handler };
}

describe("set-up dialog", () => {
  it("asks for one estimate after typing stops and turns interest on with those inputs", async () => {
    const invoke = bridge({
      loan_interest_configuration_preview: (args) => {
        const input = args.input as { initial_rate_micropct: number };
        return configurationPreview(input.initial_rate_micropct, 2);
      },
      loan_interest_configure: () => ({ settings: null, rates: [], postings: [] }),
    });
    const onClose = vi.fn();
    renderInLedger(<SetupDialog open onClose={onClose} accountId={ACCOUNT} accountName="Car" />);

    expect(screen.getByText("Quillmarsh will estimate monthly interest for Car.")).toBeTruthy();
    expect(screen.getByText("Enter a rate to see what will be added.")).toBeTruthy();
    const turnOn = screen.getByRole("button", { name: "Turn on interest" });
    expect(turnOn).toHaveProperty("disabled", true);

    await userEvent.type(screen.getByLabelText("Annual rate"), "4,5");
    await screen.findByText(
      "Turning this on will add 2 past interest transactions totaling $8.50.",
    );
    expect(screen.getByText(/estimate · \$4\.50/)).toBeTruthy();
    const previews = callsOf(invoke, "loan_interest_configuration_preview");
    expect(previews).toHaveLength(1);
    expect(previews[0]).toMatchObject({
      ledgerId: LEDGER_ID,
      input: {
        account_id: ACCOUNT,
        accrual_start_date: `${todayIso().slice(0, 7)}-01`,
        payee: "Loan interest",
        initial_rate_micropct: 4_500_000,
        enabled: true,
      },
    });

    await userEvent.click(turnOn);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(callsOf(invoke, "loan_interest_configure")[0]).toEqual(previews[0]);
  });

  it("drops the estimate on every edit and ignores an answer for older inputs", async () => {
    const answers = deferredAnswers<LoanInterestConfigurationPreviewDto>();
    bridge({ loan_interest_configuration_preview: answers.handler });
    renderInLedger(<SetupDialog open onClose={() => {}} accountId={ACCOUNT} />);
    const field = screen.getByLabelText("Annual rate");

    await userEvent.type(field, "5");
    await waitFor(() => expect(answers.pending).toHaveLength(1));
    expect(screen.getByText("Calculating…")).toBeTruthy();
    await userEvent.type(field, "0");
    await waitFor(() => expect(answers.pending).toHaveLength(2));

    answers.pending[0]!.resolve(configurationPreview(5_000_000, 0));
    // Give the stale answer its chance to land before checking that it did not.
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByText("No past months will be added.")).toBeNull();
    expect(screen.getByRole("button", { name: "Turn on interest" })).toHaveProperty(
      "disabled",
      true,
    );

    answers.pending[1]!.resolve(configurationPreview(50_000_000, 0));
    await screen.findByText("No past months will be added.");
    expect(screen.getByText(/estimate · \$50\.00/)).toBeTruthy();
  });

  it("shows its own sentence when the estimate fails", async () => {
    bridge({
      loan_interest_configuration_preview: () => {
        throw {
          code: "validation",
          message: "Accrual start date cannot be after the current month",
        };
      },
    });
    renderInLedger(<SetupDialog open onClose={() => {}} accountId={ACCOUNT} />);
    await userEvent.type(screen.getByLabelText("Annual rate"), "5");
    await screen.findByText("Unable to calculate the interest estimate.");
  });
});

function ratePreview(overrides: Partial<LoanInterestRateChangePreviewDto> = {}) {
  return {
    account_id: ACCOUNT,
    effective_date: "2025-02-15",
    annual_rate_micropct: 6_000_000,
    affected_periods: [],
    current_projection: null,
    recalculates_through: null,
    reconciled_period_count: 0,
    ...overrides,
  } satisfies LoanInterestRateChangePreviewDto;
}

describe("rate-change dialog", () => {
  it("removes the preview while the rate is retyped and saves only a current one", async () => {
    const answers = deferredAnswers<LoanInterestRateChangePreviewDto>();
    const invoke = bridge({
      loan_interest_add_rate_preview: answers.handler,
      loan_interest_add_rate: () => ({}),
    });
    renderInLedger(
      <RateChangeDialog
        open
        onClose={() => {}}
        accountId={ACCOUNT}
        currentRateMicropct={5_250_000}
      />,
    );
    const field = screen.getByLabelText("New annual rate");
    expect(field.getAttribute("placeholder")).toBe("5.25");
    expect(screen.getByText("Enter the new rate to see the impact.")).toBeTruthy();
    const save = screen.getByRole("button", { name: "Save rate change" });

    await userEvent.type(field, "6");
    await waitFor(() => expect(answers.pending).toHaveLength(1));
    answers.pending[0]!.resolve(
      ratePreview({
        affected_periods: [projection(510, 2025, 2)],
        recalculates_through: "2025-02-28",
        reconciled_period_count: 1,
      }),
    );
    await screen.findByText("This rate may recalculate generated months.");
    expect(screen.getByText("1 reconciled month is locked and will be skipped.")).toBeTruthy();
    expect(screen.getByRole("row", { name: /February 2025/ })).toBeTruthy();
    expect(save).toHaveProperty("disabled", false);

    await userEvent.type(field, ".5");
    expect(screen.queryByText("This rate may recalculate generated months.")).toBeNull();
    expect(save).toHaveProperty("disabled", true);

    await waitFor(() => expect(answers.pending).toHaveLength(2));
    expect(answers.pending[1]!.args).toMatchObject({ input: { annual_rate_micropct: 6_500_000 } });
    answers.pending[1]!.resolve(ratePreview({ annual_rate_micropct: 6_500_000 }));
    await screen.findByText("No posted months need changing.");
    await userEvent.click(save);
    await waitFor(() => expect(callsOf(invoke, "loan_interest_add_rate")).toHaveLength(1));
  });

  it("splits a month whose days fall under two rates", async () => {
    const split = projection(10_844, 2024, 1);
    split.calculation.segments = [
      {
        period_start: "2024-01-01",
        period_end: "2024-01-15",
        days: 15,
        annual_rate_micropct: 6_900_000,
      },
      {
        period_start: "2024-01-16",
        period_end: "2024-01-31",
        days: 16,
        annual_rate_micropct: 5_900_000,
      },
    ];
    bridge({
      loan_interest_add_rate_preview: () =>
        ratePreview({ affected_periods: [split, projection(9_000, 2024, 2)] }),
    });
    renderInLedger(
      <RateChangeDialog open onClose={() => {}} accountId={ACCOUNT} currentRateMicropct={null} />,
    );
    await userEvent.type(screen.getByLabelText("New annual rate"), "5.9");
    // One box, for the one month that has more than one segment.
    expect(await screen.findAllByText("Mid-month rate split")).toHaveLength(1);
    expect(screen.getByText("January 1, 2024 – January 15, 2024")).toBeTruthy();
    expect(screen.getByText("15 days at 6.90%")).toBeTruthy();
    expect(screen.getByText("16 days at 5.90%")).toBeTruthy();
  });

  it("says when the projection keeps the old rate", async () => {
    bridge({
      loan_interest_add_rate_preview: () =>
        ratePreview({ effective_date: "2025-04-01", current_projection: projection(425) }),
    });
    renderInLedger(
      <RateChangeDialog open onClose={() => {}} accountId={ACCOUNT} currentRateMicropct={null} />,
    );
    expect(screen.getByLabelText("New annual rate").getAttribute("placeholder")).toBe("4.71");
    await userEvent.type(screen.getByLabelText("New annual rate"), "6");
    await screen.findByText(/This rate starts after the current month/);
    expect(screen.getByText("$4.25 interest")).toBeTruthy();
  });
});

describe("statement dialog", () => {
  it("matches a loan owing 1,000.00 to a statement owing 1,050.00", async () => {
    const invoke = bridge({
      loan_interest_match_statement: () => ({ transaction: null, adjustment_amount_minor: -5_000 }),
    });
    const onClose = vi.fn();
    renderInLedger(
      <StatementDialog open onClose={onClose} accountId={ACCOUNT} currentBalanceMinor={-100_000} />,
    );
    expect(screen.getByText("$1,000.00")).toBeTruthy();
    expect(screen.getByText("—")).toBeTruthy();

    await userEvent.type(screen.getByLabelText("Amount owed on statement"), "1050");
    expect(screen.getByText("Decrease").parentElement?.textContent).toBe("Decrease -$50.00");
    expect(screen.getByText("This adjustment increases the amount owed.")).toBeTruthy();

    await userEvent.click(screen.getByRole("button", { name: "Review adjustment" }));
    const step = screen.getByRole("region", { name: "Add a balance adjustment?" });
    expect(within(step).getByText(/sets the balance to \$1,050\.00 owed/)).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Add adjustment" }));

    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const [call] = callsOf(invoke, "loan_interest_match_statement");
    const input = (call as { input: { statement_date: string; target_balance_minor: number } })
      .input;
    expect(input.target_balance_minor).toBe(-105_000);
    // The statement date is always a month end.
    expect(input.statement_date).toMatch(/-(28|29|30|31)$/);
  });

  it("targets a zero balance for 0 owed and refuses a negative amount", async () => {
    const invoke = bridge({
      loan_interest_match_statement: () => ({ transaction: null, adjustment_amount_minor: 0 }),
    });
    renderInLedger(
      <StatementDialog
        open
        onClose={() => {}}
        accountId={ACCOUNT}
        currentBalanceMinor={-100_000}
      />,
    );
    const field = screen.getByLabelText("Amount owed on statement");
    await userEvent.type(field, "-5");
    await userEvent.click(screen.getByRole("button", { name: "Review adjustment" }));
    expect(screen.getByRole("alert").textContent).toMatch(/^Enter a positive amount owed/);

    await userEvent.clear(field);
    await userEvent.type(field, "0");
    await userEvent.click(screen.getByRole("button", { name: "Review adjustment" }));
    await userEvent.click(screen.getByRole("button", { name: "Add adjustment" }));
    await waitFor(() => expect(callsOf(invoke, "loan_interest_match_statement")).toHaveLength(1));
    expect(callsOf(invoke, "loan_interest_match_statement")[0]).toMatchObject({
      input: { target_balance_minor: 0 },
    });
  });
});

describe("refresh dialog", () => {
  it("offers Done instead of Apply refresh when every month matches", async () => {
    bridge({
      loan_interest_recalculation_preview: () => ({
        account_id: ACCOUNT,
        has_changes: false,
        items: [
          {
            year: 2025,
            month: 1,
            old_interest_amount_minor: 425,
            new_interest_amount_minor: 425,
            old_opening_balance_minor: -100_000,
            new_opening_balance_minor: -100_000,
            mutable: true,
            blocked_reason: null,
          },
        ],
      }),
    });
    renderInLedger(<RefreshDialog open onClose={() => {}} accountId={ACCOUNT} />);
    await screen.findByText("Everything is up to date.");
    expect(screen.getByRole("button", { name: "Done" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Apply refresh" })).toBeNull();
  });

  it("shows its own sentence for a core failure and asks again on Retry", async () => {
    let calls = 0;
    bridge({
      loan_interest_recalculation_preview: () => {
        calls += 1;
        if (calls === 1) throw { code: "not_found", message: "Loan interest settings not found" };
        return { account_id: ACCOUNT, has_changes: true, items: [] };
      },
    });
    renderInLedger(<RefreshDialog open onClose={() => {}} accountId={ACCOUNT} />);
    await screen.findByText("Unable to preview the recalculation.");
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    await screen.findByText("Some generated periods need refresh.");
    expect(screen.getByText("No affected periods were found.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Apply refresh" })).toBeTruthy();
  });
});

describe("posting dialog", () => {
  it("still shows amount, period and days when the stored calculation cannot be read", async () => {
    bridge({
      loan_interest_get_posting: () => ({
        id: "p1",
        account_id: ACCOUNT,
        ledger_id: LEDGER_ID,
        year: 2024,
        month: 2,
        period_start: "2024-02-01",
        period_end: "2024-02-29",
        opening_balance_minor: -100_000,
        interest_amount_minor: 397,
        calculation_json: "{broken",
        calculation_version: 1,
        transaction_id: null,
        created_at: "",
        updated_at: "",
      }),
    });
    renderInLedger(<PostingDialog open onClose={() => {}} accountId={ACCOUNT} postingId="p1" />);
    await screen.findByText("Generated interest · February 2024");
    expect(screen.getByText("February 1, 2024 – February 29, 2024")).toBeTruthy();
    expect(screen.getByText("29")).toBeTruthy();
    expect(screen.getAllByText("$3.97")).toHaveLength(2);
    expect(screen.getByText("Not materialized")).toBeTruthy();
    expect(
      within(screen.getByRole("table", { name: "Segments" })).getAllByRole("row"),
    ).toHaveLength(1);
  });

  it("tells a vanished posting from a failed read", async () => {
    bridge({
      loan_interest_get_posting: () => {
        throw { code: "not_found", message: "Loan interest posting not found: p1" };
      },
    });
    renderInLedger(<PostingDialog open onClose={() => {}} accountId={ACCOUNT} postingId="p1" />);
    await screen.findByText("This posting is no longer available.");
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();
  });
});

function Strip({ account }: { account: LoanInterestAccount }) {
  const state = useLoanInterestRegister(account);
  return (
    <>
      <LoanInterestHeaderControl state={state} />
      <LoanInterestBanners state={state} />
    </>
  );
}

describe("register strip", () => {
  const loan: LoanInterestAccount = {
    id: ACCOUNT,
    name: "Car",
    account_type: "loan",
    current_balance_minor: -100_000,
  };
  const rate = (effective_date: string, annual_rate_micropct: number) => ({
    account_id: ACCOUNT,
    effective_date,
    annual_rate_micropct,
    created_at: "",
    updated_at: "",
  });

  it("shows today's rate and this month's interest, not an upcoming rate", async () => {
    const nextYear = `${Number(todayIso().slice(0, 4)) + 1}-01-01`;
    bridge({
      loan_interest_get: () => ({
        settings: {
          account_id: ACCOUNT,
          ledger_id: LEDGER_ID,
          method: "monthly_opening_actual_365",
          accrual_start_date: "2020-01-01",
          payee: "Loan interest",
          enabled: true,
          created_at: "",
          updated_at: "",
        },
        rates: [rate("2020-01-01", 5_000_000), rate(nextYear, 9_000_000)],
        postings: [],
      }),
      loan_interest_get_projection: () => projection(425),
      loan_interest_recalculation_preview: () => ({
        account_id: ACCOUNT,
        has_changes: true,
        items: [],
      }),
    });
    renderInLedger(<Strip account={loan} />);
    await screen.findByRole("button", { name: "Loan interest: 5.00% · $4.25" });
    await screen.findByText("Loan interest needs refresh.");
  });

  it("offers set-up without settings and shows this account's failed run with Retry", async () => {
    const client = newClient();
    client.setQueryData(loanInterestKeys.sweepStatus(LEDGER_ID), {
      result: {
        failures: [
          { account_id: "other", message: "Not this one" },
          { account_id: ACCOUNT, message: "Validation error: Loan interest calculation failed" },
        ],
        has_more_due: true,
      },
      error: null,
    });
    const invoke = bridge({
      loan_interest_get: () => ({ settings: null, rates: [], postings: [] }),
      loan_interest_materialize_due: () => ({ failures: [], has_more_due: false }),
    });
    renderInLedger(<Strip account={loan} />, client);
    await screen.findByRole("button", { name: "Set up interest" });
    expect(screen.getByText("Validation error: Loan interest calculation failed")).toBeTruthy();
    expect(screen.queryByText("Not this one")).toBeNull();
    expect(
      screen.getByText("Some completed loan-interest periods still need to be generated."),
    ).toBeTruthy();

    await userEvent.click(screen.getAllByRole("button", { name: "Retry" })[0]!);
    await waitFor(() =>
      expect(screen.queryByText("Validation error: Loan interest calculation failed")).toBeNull(),
    );
    expect(callsOf(invoke, "loan_interest_materialize_due")).toEqual([
      { ledgerId: LEDGER_ID, asOf: null },
    ]);
  });
});
