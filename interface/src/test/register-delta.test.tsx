// The registers patch their rows with what the core says changed since the last read. Random
// writes through the page's own hooks against the real core (qm-harness): after each, both
// registers on screen (all accounts and one account) must hold exactly what a whole read gives.
// A run picks its seed by the clock; QM_REGISTER_SEED runs a failing seed again.
import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import { CoreEventSubscriber } from "@/app/core-event-subscriber";
import { accountClose, accountCreate } from "@/features/accounts/api/commands";
import { useAccountMutations } from "@/features/accounts/api/use-account-mutations";
import { ledgerCreate } from "@/features/ledgers/api/commands";
import { loanInterestConfigure } from "@/features/loan-interest/api/commands";
import { transactionReportRows } from "@/features/reports/api/commands";
import {
  decodeReportRows,
  reportRowsOf,
  type ReportRows,
} from "@/features/reports/lib/report-rows";
import {
  transactionCreateRegular,
  transactionCreateTransfer,
  transactionList,
  transactionListCompact,
} from "@/features/transactions/api/commands";
import {
  readRegisterRows,
  registerRowsKey,
  useRegisterRows,
  useTransactionMutations,
} from "@/features/transactions/api/use-transactions";
import { decodeCompactRows } from "@/features/transactions/lib/compact-rows";
import { categoryCreate } from "@/lib/api/categories";
import { loanInterestMaterializeDue } from "@/lib/api/due-items";
import { useAccounts } from "@/lib/api/use-accounts";
import { useCategoryGroups, useCategoryMutations } from "@/lib/api/use-categories";
import { createQueryClient } from "@/lib/query-client";
import { accountKeys, categoryGroupKeys, transactionKeys } from "@/lib/query-keys";
import type { RegisterRowsData } from "@/lib/register/register-rows";
import { isEditableRow, normalizeInPlace, type RegisterRow } from "@/lib/register/register-rows";
import { changesFromSaved, type SavedEntry } from "@/lib/register/save-routes";
import { dataService, type CategoryGroupWithCategories } from "@/services/data-service";
import { useAppState } from "@/stores/app-state";
import {
  harnessAvailable,
  savedEntry,
  startCoreHarness,
  type CoreHarness,
} from "@/test/core-harness";
import type { AccountDto, CategoryDto } from "@/types/api";

const runs = harnessAvailable() || process.env.CI === "true";

const SEED = Number(process.env.QM_REGISTER_SEED) || Date.now() % 1_000_000;
const STEPS = 200;
const DAY_MS = 86_400_000;
const pad = (n: number) => String(n).padStart(2, "0");
const dayOf = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

function random(seed: number) {
  let state = seed >>> 0 || 1;
  const next = (n: number) => {
    // xorshift32: enough spread for picking among a few hundred rows.
    state ^= state << 13;
    state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5;
    state >>>= 0;
    return state % n;
  };
  return {
    below: next,
    chance: (p: number) => next(10_000) < p * 10_000,
    one: <T,>(list: readonly T[]): T | undefined => list[next(list.length)],
    some: <T,>(list: readonly T[], count: number): T[] => {
      const pool = [...list];
      const taken: T[] = [];
      while (taken.length < count && pool.length > 0) {
        taken.push(pool.splice(next(pool.length), 1)[0]!);
      }
      return taken;
    },
    // A day within the last ten years.
    date: () => dayOf(new Date(Date.now() - next(3650) * DAY_MS)),
    amount: () => (next(4) === 0 ? 1 : -1) * (100 + next(80_000)),
  };
}

interface Writes {
  transactions: ReturnType<typeof useTransactionMutations>;
  accounts: ReturnType<typeof useAccountMutations>;
  categories: ReturnType<typeof useCategoryMutations>;
}
const writes = {} as Writes;

function Registers({ accountId }: { accountId: string }) {
  useRegisterRows(undefined);
  useRegisterRows(accountId);
  useCategoryGroups(true);
  writes.transactions = useTransactionMutations();
  useAccounts();
  writes.accounts = useAccountMutations();
  writes.categories = useCategoryMutations();
  return null;
}

// Where two row lists first part, as a few lines naming the row and the field.
function rowDifferences(held: RegisterRow[], whole: RegisterRow[]): string[] {
  const found: string[] = [];
  if (held.length !== whole.length) found.push(`${held.length} rows held, ${whole.length} read`);
  for (let i = 0; i < Math.max(held.length, whole.length) && found.length < 6; i++) {
    const a = held[i] as unknown as Record<string, unknown> | undefined;
    const b = whole[i] as unknown as Record<string, unknown> | undefined;
    if (a?.id !== b?.id) {
      found.push(`#${i}: row ${String(a?.id)} held where ${String(b?.id)} is read`);
      continue;
    }
    for (const key of new Set([...Object.keys(a!), ...Object.keys(b!)])) {
      if (!Object.is(a![key], b![key])) {
        found.push(
          `#${i} ${String(a!.id)} ${key}: ${JSON.stringify(a![key])} → ${JSON.stringify(b![key])}`,
        );
      }
    }
  }
  return found;
}

// Where the reports' columns of two reads first part, row by row in their values.
function reportDifferences(held: ReportRows, read: ReportRows): string[] {
  const found: string[] = [];
  if (held.length !== read.length) found.push(`${held.length} report rows, ${read.length} read`);
  const values = (rows: ReportRows, i: number) => [
    rows.dates[rows.date[i]!],
    rows.accounts[rows.account[i]!],
    rows.category[i]! < 0 ? null : rows.categories[rows.category[i]!],
    rows.amountMinor[i],
    rows.budgetImpact[i],
    rows.balanceMinor[i],
  ];
  for (let i = 0; i < Math.min(held.length, read.length) && found.length < 6; i++) {
    const [a, b] = [JSON.stringify(values(held, i)), JSON.stringify(values(read, i))];
    if (a !== b) found.push(`report row #${i}: ${a} → ${b}`);
  }
  return found;
}

describe.runIf(runs)("the registers patched with the core's changes", () => {
  let core: CoreHarness;
  let client: QueryClient;
  let rerender: (ui: React.ReactNode) => void;
  let unmount: (() => void) | undefined;
  let ledgerId: string;
  let watched: string;
  const commands: string[] = [];
  // After the first whole read of a scope, the page may read it whole again only when the
  // change read just before was answered incomplete.
  const scopesRead = new Set<string>();
  const changeAnswers = new Map<string, string>();
  const violations: string[] = [];
  // Only the page's own reads are accounted for, not those the cases make to compare with.
  let accounting = false;

  const page = () => (
    <QueryClientProvider client={client}>
      <CoreEventSubscriber>
        <Registers accountId={watched} />
      </CoreEventSubscriber>
    </QueryClientProvider>
  );

  async function settled() {
    for (let quiet = 0; quiet < 3;) {
      await new Promise((resolve) => setTimeout(resolve, 5));
      const busy = !core.idle() || client.isFetching() > 0 || client.isMutating() > 0;
      quiet = busy ? 0 : quiet + 1;
    }
  }

  const accounts = () => client.getQueryData<AccountDto[]>(accountKeys.all(ledgerId)) ?? [];
  const openAccounts = () => accounts().filter((a) => !a.closed_at);
  const categories = (): CategoryDto[] =>
    (
      client.getQueryData<CategoryGroupWithCategories[]>(categoryGroupKeys.list(ledgerId, true)) ??
      []
    )
      .filter((g) => !g.is_system_category_group)
      .flatMap((g) => g.categories.filter((c) => !c.is_system_category));
  const heldRows = (accountId?: string) =>
    client.getQueryData<RegisterRowsData>(registerRowsKey(ledgerId, accountId))?.rows ?? [];
  const editable = () =>
    heldRows().filter(
      (r) => isEditableRow(r) && !r.reconciled_at && r.payee !== "Starting Balance",
    );

  beforeAll(async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    core = startCoreHarness();
    const scopeOf = (args: Record<string, unknown>) => String(args.accountId ?? "all");
    window.__QM__ = {
      ...core.bridge,
      invoke(cmd, args) {
        commands.push(cmd);
        const reply = core.bridge.invoke(cmd, args);
        if (!accounting) return reply;
        const scope = scopeOf(args);
        if (cmd === "transaction_changes") {
          reply.then(
            (r) =>
              changeAnswers.set(
                scope,
                (r as { complete: boolean }).complete ? "complete" : "incomplete",
              ),
            () => changeAnswers.set(scope, "failed"),
          );
        } else if (cmd === "transaction_list" && args.compact) {
          const before = changeAnswers.get(scope);
          if (scopesRead.has(scope) && before !== "incomplete") {
            violations.push(
              `a whole read of ${scope} after the change read ${before ?? "was not made"}`,
            );
          }
          scopesRead.add(scope);
          changeAnswers.delete(scope);
        }
        return reply;
      },
    };
    client = createQueryClient();
  });

  afterAll(async () => {
    unmount?.();
    await core?.close();
  });

  const SETUP_DEADLINE_MS = 120_000;

  test(
    "the compact list decodes to the rows of the record form",
    async () => {
      const pick = random(SEED);
      const ledger = await ledgerCreate(
        { name: "Delta", currency: "USD", date_format: "YMD", number_format: "comma_dot" },
        "template",
      );
      ledgerId = ledger.id;
      useAppState.setState({ activeLedgerId: ledgerId });
      const groups = await dataService.getCategoryGroups(ledgerId, true);
      const group = groups.find((g) => !g.is_system_category_group)!;
      const made: CategoryDto[] = [];
      for (const name of ["Food", "Fuel", "Books", "Rent", "Games", "Loan Payment"]) {
        made.push(await categoryCreate(ledgerId, group.id, name));
      }
      const open: AccountDto[] = [];
      for (const [name, opening] of [
        ["Checking", 250_000],
        ["Savings", 900_000],
        ["Wallet", 5_000],
        ["Travel", 0],
      ] as const) {
        open.push(
          await accountCreate(ledgerId, {
            name,
            account_type: "cash",
            opening_balance_minor: opening,
          }),
        );
      }
      const loan = await accountCreate(ledgerId, {
        name: "Car Loan",
        account_type: "loan",
        transfer_category_id: made[5]!.id,
        opening_balance_minor: -1_500_000,
      });
      const oldCard = await accountCreate(ledgerId, {
        name: "Old Card",
        account_type: "cash",
        opening_balance_minor: 10_000,
      });
      const payees = ["Grocer", "Fuel Stop", "Bookshop", "Landlord", "Arcade"];
      for (let i = 0; i < 70; i++) {
        const categorized = pick.chance(0.8);
        await transactionCreateRegular(ledgerId, {
          account_id: (i < 6 ? oldCard : pick.one(open)!).id,
          category_id: categorized ? pick.one(made.slice(0, 5))!.id : null,
          payee: pick.one(payees)!,
          memo: pick.chance(0.3) ? `memo ${i}` : null,
          amount_minor: pick.amount(),
          date: pick.date(),
        });
      }
      for (let i = 0; i < 16; i++) {
        const [from, to] = pick.some([...open, loan], 2);
        await transactionCreateTransfer(ledgerId, {
          from_account_id: from!.id,
          to_account_id: (i < 4 ? oldCard : to!).id,
          amount_minor: 100 + pick.below(50_000),
          date: pick.date(),
        });
      }
      await accountClose(oldCard.id);
      // The loan's opening row is dated today: a draw before it makes the debt that the
      // past months' interest is charged on; a payment follows.
      for (const [from, to, amount, daysBack] of [
        [loan, open[0]!, 2_000_000, 300],
        [open[0]!, loan, 40_000, 100],
      ] as const) {
        await transactionCreateTransfer(ledgerId, {
          from_account_id: from.id,
          to_account_id: to.id,
          amount_minor: amount,
          date: dayOf(new Date(Date.now() - daysBack * DAY_MS)),
        });
      }
      await loanInterestConfigure(ledgerId, {
        account_id: loan.id,
        accrual_start_date: dayOf(new Date(new Date().getFullYear(), new Date().getMonth() - 6, 1)),
        payee: "Loan interest",
        enabled: true,
        initial_rate_micropct: 5_000_000,
      });
      await loanInterestMaterializeDue(ledgerId);
      watched = open[0]!.id;

      for (const accountId of [undefined, ...[...open, loan, oldCard].map((a) => a.id)]) {
        const params = accountId ? { accountId } : {};
        const [plain, compact] = [
          await transactionList(ledgerId, params),
          await transactionListCompact(ledgerId, params),
        ];
        expect(plain.transactions.length).toBeGreaterThan(0);
        expect(decodeCompactRows(compact, 2), accountId ?? "all accounts").toStrictEqual(
          normalizeInPlace(plain.transactions, 2),
        );
      }
      const all = (await transactionList(ledgerId)).transactions;
      for (const [what, found] of [
        ["a transfer", all.some((t) => t.transfer_type === "regular_transfer")],
        ["a loan payment", all.some((t) => t.transfer_type === "loan_payment")],
        ["a loan-interest posting", all.some((t) => t.loan_interest_posting_id)],
        ["a row of a closed account", all.some((t) => t.account_is_closed)],
        ["an uncategorized row", all.some((t) => !t.category_id && !t.transfer_pair_id)],
      ] as const) {
        expect(found, `the ledger holds ${what}`).toBe(true);
      }
    },
    SETUP_DEADLINE_MS,
  );

  test(
    `${STEPS} random writes leave both registers as a whole read shows them`,
    async () => {
      expect(ledgerId, "the ledger of the case before").toBeDefined();
      accounting = true;
      ({ rerender, unmount } = render(page()));
      await settled();
      expect(heldRows().length, "the rows of the case before").toBeGreaterThan(80);
      const pick = random(SEED + 1);
      const context = `seed ${SEED} (QM_REGISTER_SEED=${SEED} runs it again)`;
      const failures: string[] = [];
      let refused = 0;
      let renamed = 0;

      const saved = (entry: Parameters<typeof savedEntry>[0]) =>
        savedEntry(entry, dayOf(new Date()));
      const update = (stored: RegisterRow, next: SavedEntry) =>
        writes.transactions.updateTransaction({
          id: stored.id,
          changes: changesFromSaved(next, stored),
          stored,
        });
      const regular = () => editable().filter((r) => !r.is_transfer);
      const transfers = () => editable().filter((r) => r.is_transfer);

      // Each write with its weight; a write that finds nothing to work on returns null.
      const kinds: [number, string, () => Promise<unknown> | null][] = [
        [
          20,
          "create a row",
          () => {
            const account = pick.one(openAccounts());
            if (!account) return null;
            return writes.transactions.createTransaction(
              saved({
                account_id: account.id,
                category_id: pick.chance(0.8) ? (pick.one(categories())?.id ?? null) : null,
                payee: pick.one(["Grocer", "Cafe", "Pharmacy", "Cinema"])!,
                memo: pick.chance(0.3) ? "note" : null,
                amount_minor: pick.amount(),
                date: pick.date(),
              }),
            );
          },
        ],
        [
          8,
          "create a transfer",
          () => {
            const [account, target] = pick.some(openAccounts(), 2);
            if (!target) return null;
            return writes.transactions.createTransaction(
              saved({
                account_id: account!.id,
                to_account_id: target.id,
                amount_minor: pick.amount(),
                date: pick.date(),
              }),
            );
          },
        ],
        [
          14,
          "edit a row",
          () => {
            const stored = pick.one(regular());
            if (!stored) return null;
            const other = pick.chance(0.15) ? pick.one(openAccounts()) : undefined;
            return update(
              stored,
              saved({
                ...stored,
                account_id: other?.id ?? stored.account_id,
                amount_minor: pick.chance(0.5) ? pick.amount() : stored.amount_minor,
                date: pick.chance(0.5) ? pick.date() : stored.date,
                payee: pick.chance(0.3) ? "Edited" : stored.payee,
                category_id: pick.chance(0.3)
                  ? (pick.one(categories())?.id ?? null)
                  : stored.category_id,
                memo: pick.chance(0.3) ? "changed" : stored.memo,
              }),
            );
          },
        ],
        [
          6,
          "edit a transfer",
          () => {
            const stored = pick.one(transfers());
            if (!stored) return null;
            const sign = stored.amount_minor < 0 ? -1 : 1;
            return update(
              stored,
              saved({
                ...stored,
                to_account_id: stored.transfer_account_id,
                amount_minor: pick.chance(0.6)
                  ? sign * (100 + pick.below(60_000))
                  : stored.amount_minor,
                date: pick.chance(0.6) ? pick.date() : stored.date,
              }),
            );
          },
        ],
        [
          4,
          "turn a row into a transfer",
          () => {
            const stored = pick.one(regular());
            const target = pick.one(openAccounts().filter((a) => a.id !== stored?.account_id));
            if (!stored || !target) return null;
            return update(stored, saved({ ...stored, to_account_id: target.id }));
          },
        ],
        [
          4,
          "turn a transfer into a row",
          () => {
            const stored = pick.one(transfers());
            const category = pick.one(categories());
            if (!stored || !category) return null;
            return update(
              stored,
              saved({ ...stored, to_account_id: null, category_id: category.id, payee: "Refund" }),
            );
          },
        ],
        [
          9,
          "delete rows",
          () => {
            const ids = pick.some(editable(), 1 + pick.below(3)).map((r) => r.id);
            return ids.length ? writes.transactions.bulkDelete(ids) : null;
          },
        ],
        [
          5,
          "categorize rows",
          () => {
            const ids = pick.some(regular(), 2 + pick.below(5)).map((r) => r.id);
            const category = pick.one(categories());
            return ids.length && category
              ? writes.transactions.bulkUpdate({ transaction_ids: ids, category_id: category.id })
              : null;
          },
        ],
        [
          3,
          "move rows to another account",
          () => {
            const ids = pick.some(regular(), 2 + pick.below(3)).map((r) => r.id);
            const account = pick.one(openAccounts());
            return ids.length && account
              ? writes.transactions.bulkUpdate({ transaction_ids: ids, account_id: account.id })
              : null;
          },
        ],
        [
          3,
          "rename the payee of rows",
          () => {
            const ids = pick.some(regular(), 2 + pick.below(4)).map((r) => r.id);
            return ids.length
              ? writes.transactions.bulkUpdate({
                  transaction_ids: ids,
                  payee: `Payee ${pick.below(9)}`,
                })
              : null;
          },
        ],
        [
          3,
          "mark rows cleared",
          () => {
            const ids = pick.some(editable(), 1 + pick.below(6)).map((r) => r.id);
            return ids.length ? writes.transactions.bulkSetCleared(ids) : null;
          },
        ],
        [
          3,
          "toggle a cleared mark",
          () => {
            const stored = pick.one(editable());
            return stored
              ? writes.transactions.setCleared({ id: stored.id, cleared: !stored.cleared_at })
              : null;
          },
        ],
        [
          4,
          "rename an account",
          () => {
            const account = pick.one(accounts());
            return account
              ? writes.accounts.updateAccount({
                  id: account.id,
                  data: { name: `${account.name.split(" #")[0]} #${++renamed}` },
                })
              : null;
          },
        ],
        [
          2,
          "close an account",
          () => {
            const open = openAccounts().filter((a) => a.account_type !== "loan");
            return open.length > 2 ? writes.accounts.closeAccount(pick.one(open)!.id) : null;
          },
        ],
        [
          2,
          "reopen an account",
          () => {
            const closed = accounts().filter((a) => a.closed_at);
            return closed.length ? writes.accounts.reopenAccount(pick.one(closed)!.id) : null;
          },
        ],
        [
          3,
          "rename a category",
          () => {
            const category = pick.one(categories());
            return category
              ? writes.categories.updateCategory(category.id, {
                  name: `${category.name.split(" #")[0]} #${++renamed}`,
                })
              : null;
          },
        ],
        [
          2,
          "add a category",
          () => {
            const group = client
              .getQueryData<CategoryGroupWithCategories[]>(categoryGroupKeys.list(ledgerId, true))
              ?.find((g) => !g.is_system_category_group);
            return group
              ? writes.categories.createCategory({ group_id: group.id, name: `Extra ${++renamed}` })
              : null;
          },
        ],
        [
          2,
          "delete a category into another",
          () => {
            const [gone, into] = pick.some(categories(), 2);
            return into && categories().length > 3
              ? writes.categories.deleteCategory(gone!.id, into.id)
              : null;
          },
        ],
        [
          3,
          "show another account's register",
          () => {
            const account = pick.one(accounts().filter((a) => a.id !== watched));
            if (!account) return null;
            watched = account.id;
            rerender(page());
            return Promise.resolve();
          },
        ],
      ];
      const total = kinds.reduce((sum, [weight]) => sum + weight, 0);

      for (let step = 0; step < STEPS && failures.length === 0; step++) {
        let roll = pick.below(total);
        const [, name, perform] = kinds.find(([weight]) => (roll -= weight) < 0)!;
        const write = perform();
        if (write === null) continue;
        try {
          await write;
        } catch {
          refused += 1;
        }
        await settled();
        // A category's new name marks no register read stale; the next read, whatever asks
        // for it, must bring the name all the same.
        if (name === "rename a category") {
          await client.invalidateQueries({ queryKey: transactionKeys.ledger(ledgerId) });
          await settled();
        }
        accounting = false;
        for (const accountId of [undefined, watched]) {
          const held = client.getQueryData<RegisterRowsData>(registerRowsKey(ledgerId, accountId))!;
          const whole = await readRegisterRows(ledgerId, accountId, held.minorUnit);
          expect(whole.rows, context).not.toBe(held.rows);
          for (const line of rowDifferences(held.rows, whole.rows)) {
            failures.push(`step ${step} (${name}), ${accountId ?? "all accounts"}: ${line}`);
          }
          // The reports' own read holds the rows of the all-accounts list, in its order.
          if (accountId === undefined) {
            const report = decodeReportRows(await transactionReportRows(ledgerId));
            for (const line of reportDifferences(reportRowsOf(held.rows), report)) {
              failures.push(`step ${step} (${name}), the reports' rows: ${line}`);
            }
          }
        }
        accounting = true;
      }

      expect(failures, context).toEqual([]);
      expect(violations, context).toEqual([]);
      expect(refused, `${context}: writes refused`).toBeLessThan(STEPS / 10);
      expect(commands.filter((c) => c === "transaction_changes").length).toBeGreaterThan(STEPS);
    },
    SETUP_DEADLINE_MS * 2,
  );

  test("rows that stand in a log the core does not know are read whole", async () => {
    const key = registerRowsKey(ledgerId, undefined);
    const held = client.getQueryData<RegisterRowsData>(key)!;
    client.setQueryData(key, { ...held, rows: held.rows.slice(1), logId: "another-database" });
    const sent = commands.length;
    await client.invalidateQueries({ queryKey: key, exact: true });
    await settled();
    expect(commands.slice(sent)).toEqual(["transaction_changes", "transaction_list"]);
    accounting = false;
    const whole = await readRegisterRows(ledgerId, undefined, held.minorUnit);
    expect(rowDifferences(client.getQueryData<RegisterRowsData>(key)!.rows, whole.rows)).toEqual(
      [],
    );
  });
});
