// Every kind of write the page makes, performed through the page's own hooks against the real
// core (qm-harness): once the page has settled (its events handled, its re-reads back), every
// read that is on screen must equal what the core answers now. A write that forgets to mark a
// read stale leaves that read showing old figures, and the write's case names the read.
import {
  QueryClient,
  QueryClientProvider,
  skipToken,
  type Query,
  type QueryKey,
} from "@tanstack/react-query";
import { render } from "@testing-library/react";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { Fragment } from "react";
import { afterAll, beforeAll, describe, expect, test } from "vitest";

import { CoreEventSubscriber } from "@/app/core-event-subscriber";
import { useAccountMutations } from "@/features/accounts/api/use-account-mutations";
import { useBudgetMonths } from "@/features/budget/api/use-budget-months";
import { useBudgetMutations } from "@/features/budget/api/use-budget-mutations";
import {
  executeYnabImport,
  importTransactionsFromCsv,
  parseYnabFiles,
} from "@/features/imports/api/imports";
import {
  buildImportRequest,
  buildPreview,
  initialAccountConfigs,
} from "@/features/imports/lib/ynab-preview";
import { useLedgers, useLedgerStats } from "@/features/ledgers/api/use-ledgers";
import {
  useLoanInterestDetails,
  useLoanInterestMutations,
  useLoanInterestPosting,
  useLoanInterestProjection,
  useLoanInterestRecalculationPreview,
  useLoanSweepStatus,
} from "@/features/loan-interest/api/use-loan-interest";
import {
  useRecurringMutations,
  useRecurringRules,
  useRecurringSweepStatus,
} from "@/features/recurring/api/use-recurring";
import { recurringRuleInput } from "@/features/recurring/lib/rule-input";
import { scheduleUpdateInput } from "@/features/recurring/lib/schedule-view";
import { useReportRows } from "@/features/reports/api/use-report-rows";
import {
  useMcpStatus,
  useSetMcpEnabled,
  useTokenReads,
} from "@/features/settings/api/use-agent-access";
import { useBackupNow, useBackups, useStoragePaths } from "@/features/settings/api/use-data-tools";
import {
  registerRowsKey,
  usePayeeSuggestions,
  useReconciliationSummary,
  useRegisterRows,
  useTransactionMutations,
} from "@/features/transactions/api/use-transactions";
import { useAccount, useAccountDeletionInfo, useAccounts } from "@/lib/api/use-accounts";
import {
  useCategoryDeletionInfo,
  useCategoryGroupDeletionInfo,
  useCategoryGroups,
  useCategoryMutations,
} from "@/lib/api/use-categories";
import { useLedger } from "@/lib/api/use-ledger";
import { useRecurrencePreview } from "@/lib/api/use-recurrence-preview";
import { createQueryClient } from "@/lib/query-client";
import {
  accountDeletionInfoKeys,
  appKeys,
  categoryGroupKeys,
  loanInterestKeys,
  mcpKeys,
  recurringKeys,
} from "@/lib/query-keys";
import type { RecurrenceValue } from "@/lib/register/recurrence";
import type { RegisterRowsData } from "@/lib/register/register-rows";
import type { RegisterRow } from "@/lib/register/register-rows";
import { changesFromSaved } from "@/lib/register/save-routes";
import { markStaleAfterWrite } from "@/lib/stale-after-write";
import { sweepLoanInterest, sweepRecurring } from "@/lib/sweep";
import type { CategoryGroupWithCategories } from "@/services/data-service";
import { useAppState } from "@/stores/app-state";
import {
  freeLoopbackPort,
  harnessAvailable,
  startCoreHarness,
  type CoreHarness,
  savedEntry,
} from "@/test/core-harness";
import type {
  AccountDto,
  LoanInterestDetailsDto,
  RecurringRuleDto,
  RecurringSaveResultDto,
} from "@/types/api";

// Without a build there is no harness to ask; CI always has one and must not pass by skipping.
const runs = harnessAvailable() || process.env.CI === "true";

const now = new Date();
const YEAR = now.getFullYear();
const MONTH = now.getMonth() + 1;
const pad = (n: number) => String(n).padStart(2, "0");
const dayOf = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const TODAY = dayOf(now);
const firstOfMonthsBack = (n: number) => dayOf(new Date(YEAR, MONTH - 1 - n, 1));
const NEXT = { year: MONTH === 12 ? YEAR + 1 : YEAR, month: MONTH === 12 ? 1 : MONTH + 1 };
const yearsBack = (n: number) => dayOf(new Date(YEAR - n, MONTH - 1, 1));

// What the screens read, all at once: the ledger switcher, the sidebar, the budget screen, the
// registers (all accounts and each account, with the loan strip), the reports, the deletion
// dialogs, the payee box, the posting dialog, the recurrence preview and the app settings. The
// ledger statistics are read by the ledger list only, so only while it is shown.
interface Watch {
  ledgerList: boolean;
  accountIds: string[];
  loanAccountId?: string;
  postingId?: string;
  categoryId?: string;
  groupId?: string;
}

function AccountReads({ id }: { id: string }) {
  useAccount(id);
  useAccountDeletionInfo(id);
  useRegisterRows(id);
  useReconciliationSummary(id);
  useRecurringRules(id);
  return null;
}

function LoanReads({ id, postingId }: { id: string; postingId?: string }) {
  useLoanInterestDetails(id);
  useLoanInterestProjection(id, YEAR, MONTH);
  useLoanInterestRecalculationPreview(id, true);
  useLoanInterestPosting(id, postingId);
  return null;
}

function LedgerReads({ ledgerId, watch }: { ledgerId: string; watch: Watch }) {
  useAccounts();
  const groups = useCategoryGroups(true);
  useCategoryGroups(false);
  useBudgetMonths({
    year: YEAR,
    month: MONTH,
    monthView: 3,
    categoryGroups: groups.data ?? [],
    enabled: groups.data !== undefined,
  });
  useRegisterRows(undefined);
  useReportRows();
  useReconciliationSummary(undefined);
  useRecurringRules(undefined);
  useRecurringSweepStatus();
  useLoanSweepStatus(ledgerId);
  useCategoryDeletionInfo(watch.categoryId);
  useCategoryGroupDeletionInfo(watch.groupId);
  usePayeeSuggestions("", true);
  usePayeeSuggestions("Gro", true);
  useRecurrencePreview({ start_date: TODAY, interval_count: 1, interval_unit: "month" });
  return (
    <>
      {watch.accountIds.map((id) => (
        <AccountReads key={id} id={id} />
      ))}
      {watch.loanAccountId && <LoanReads id={watch.loanAccountId} postingId={watch.postingId} />}
    </>
  );
}

function LedgerList() {
  useLedgerStats();
  return null;
}

// The hooks' writes of the latest render, called as the screens call them.
interface Writes {
  ledgers: ReturnType<typeof useLedgers>;
  backupNow: ReturnType<typeof useBackupNow>;
  setMcpEnabled: ReturnType<typeof useSetMcpEnabled>;
  tokens: ReturnType<typeof useTokenReads>;
  accounts: ReturnType<typeof useAccountMutations>;
  categories: ReturnType<typeof useCategoryMutations>;
  budget: ReturnType<typeof useBudgetMutations>;
  transactions: ReturnType<typeof useTransactionMutations>;
  recurring: ReturnType<typeof useRecurringMutations>;
  loan: ReturnType<typeof useLoanInterestMutations>;
}
const writes = {} as Writes;

function LedgerWrites() {
  writes.accounts = useAccountMutations();
  writes.categories = useCategoryMutations();
  writes.budget = useBudgetMutations();
  writes.transactions = useTransactionMutations();
  writes.recurring = useRecurringMutations();
  writes.loan = useLoanInterestMutations();
  return null;
}

function Page({ watch }: { watch: Watch }) {
  writes.ledgers = useLedgers();
  writes.backupNow = useBackupNow();
  writes.setMcpEnabled = useSetMcpEnabled();
  writes.tokens = useTokenReads();
  useMcpStatus();
  const ledgerId = useAppState((s) => s.activeLedgerId);
  useLedger(ledgerId);
  useBackups();
  useStoragePaths();
  return (
    <CoreEventSubscriber>
      {watch.ledgerList && <LedgerList />}
      {ledgerId && (
        <Fragment key={ledgerId}>
          <LedgerWrites />
          <LedgerReads ledgerId={ledgerId} watch={watch} />
        </Fragment>
      )}
    </CoreEventSubscriber>
  );
}

// What a read shows: its data through the screen's own selection, when it has one.
function shown(query: Query, data: unknown): unknown {
  const select = query.observers.map((o) => o.options.select).find(Boolean);
  return select && data !== undefined ? (select as (d: unknown) => unknown)(data) : data;
}

function describeValue(value: unknown): string {
  const text = JSON.stringify(value);
  return text === undefined ? String(value) : text.length > 80 ? `${text.slice(0, 77)}...` : text;
}

// The registers' rows: ["transactions", L] and ["transactions", L, "account", A].
function isRegisterKey(key: QueryKey): boolean {
  return (
    key[0] === "transactions" && (key.length === 2 || (key.length === 4 && key[2] === "account"))
  );
}

// The first place where two values differ, as "path: shown → core", or null.
function firstDifference(shownValue: unknown, coreValue: unknown, at = ""): string | null {
  if (Object.is(shownValue, coreValue)) return null;
  const isObject = (v: unknown): v is Record<string, unknown> =>
    typeof v === "object" && v !== null;
  if (
    !isObject(shownValue) ||
    !isObject(coreValue) ||
    Array.isArray(shownValue) !== Array.isArray(coreValue)
  ) {
    return `${at || "(whole)"}: ${describeValue(shownValue)} → ${describeValue(coreValue)}`;
  }
  const keys = new Set([...Object.keys(shownValue), ...Object.keys(coreValue)]);
  for (const key of keys) {
    const found = firstDifference(shownValue[key], coreValue[key], at ? `${at}.${key}` : key);
    if (found) return found;
  }
  return null;
}

// The assistant's side of the endpoint, as far as these cases need it: JSON-RPC over HTTP in
// one session, each answer read from the event stream (or the JSON body) of its request.
function assistantSession(port: number, token: string) {
  let session: string | undefined;
  let lastId = 0;
  const post = (message: Record<string, unknown>) =>
    new Promise<Record<string, unknown> | null>((resolve, reject) => {
      const headers: Record<string, string> = {
        authorization: `Bearer ${token}`,
        "content-type": "application/json",
        accept: "application/json, text/event-stream",
      };
      if (session) {
        headers["mcp-session-id"] = session;
        headers["mcp-protocol-version"] = "2025-06-18";
      }
      const request = http.request(
        { host: "127.0.0.1", port, path: "/mcp", method: "POST", headers },
        (response) => {
          const sessionHeader = response.headers["mcp-session-id"];
          if (typeof sessionHeader === "string") session = sessionHeader;
          if (message.id === undefined) {
            response.resume();
            resolve(null);
            return;
          }
          let text = "";
          const answer = () => {
            const stream = String(response.headers["content-type"]).startsWith("text/event-stream");
            const bodies = stream
              ? text.split("\n").flatMap((l) => (l.startsWith("data:") ? [l.slice(5)] : []))
              : [text];
            for (const body of bodies) {
              try {
                const parsed = JSON.parse(body) as Record<string, unknown>;
                if (parsed.id === message.id) return parsed;
              } catch {
                // Not all of it has arrived yet.
              }
            }
            return undefined;
          };
          response.setEncoding("utf8");
          response.on("data", (chunk: string) => {
            text += chunk;
            const found = answer();
            if (found) {
              resolve(found);
              response.destroy();
            }
          });
          response.on("end", () => {
            const found = answer();
            if (found) resolve(found);
            else reject(new Error(`${String(message.method)}: ${response.statusCode} ${text}`));
          });
        },
      );
      request.on("error", reject);
      request.end(JSON.stringify({ jsonrpc: "2.0", ...message }));
    });

  return {
    async open() {
      await post({
        id: ++lastId,
        method: "initialize",
        params: {
          protocolVersion: "2025-06-18",
          capabilities: {},
          clientInfo: { name: "cache-coherence", version: "1" },
        },
      });
      await post({ method: "notifications/initialized" });
    },
    async call(name: string, args: Record<string, unknown>): Promise<Record<string, unknown>> {
      const answer = await post({
        id: ++lastId,
        method: "tools/call",
        params: { name, arguments: args },
      });
      const result = answer?.result as
        { isError?: boolean; structuredContent?: Record<string, unknown> } | undefined;
      if (!result || result.isError) throw new Error(`${name}: ${JSON.stringify(answer)}`);
      return result.structuredContent ?? {};
    },
  };
}

describe.runIf(runs)("the reads on screen after each kind of write", () => {
  let core: CoreHarness;
  let mcpPort: number;
  let client: QueryClient;
  let rerender: (ui: React.ReactNode) => void;
  let unmount: () => void;
  let watch: Watch = { ledgerList: true, accountIds: [] };
  const id: Record<string, string> = {};

  const ledgerId = () => useAppState.getState().activeLedgerId!;
  const page = () => (
    <QueryClientProvider client={client}>
      <Page watch={watch} />
    </QueryClientProvider>
  );
  const show = (changes: Partial<Watch>) => {
    watch = { ...watch, ...changes };
    rerender(page());
  };

  // Settled: no command waits for its reply, no event waits for its listeners, no read or write
  // is running, and it stays so over a few turns of the event loop (renders and their effects
  // start the next reads on later turns).
  async function settled() {
    for (let quiet = 0; quiet < 3;) {
      await new Promise((resolve) => setTimeout(resolve, 10));
      const busy = !core.idle() || client.isFetching() > 0 || client.isMutating() > 0;
      quiet = busy ? 0 : quiet + 1;
    }
  }

  // Every active read whose shown value is not what its command answers now. Each such read is
  // then given the core's answer, so that a later case reports only what its own write left.
  async function incoherentReads(notFollowed: readonly QueryKey[] = []): Promise<string[]> {
    const active = client
      .getQueryCache()
      .getAll()
      .filter((q) => q.getObserversCount() > 0 && q.isActive());
    const before = new Map(active.map((q) => [q, q.state.data]));
    const fresh = new Map<Query, unknown>();
    for (const q of active) {
      const read = q.options.queryFn;
      if (typeof read !== "function") continue;
      // A register's read patches the result it finds in its cache with what changed since;
      // what it shows must equal a whole read, which it makes in a cache with no result.
      const register = isRegisterKey(q.queryKey);
      // The reports take the all-accounts list when the cache holds it up to date; their read
      // from the core alone must give the same.
      const reports = q.queryKey[0] === "transactions" && q.queryKey[2] === "reportRows";
      const context = {
        queryKey: q.queryKey,
        signal: new AbortController().signal,
        client: register || reports ? new QueryClient() : client,
      };
      const value = await read(context as never);
      if (register && before.get(q) !== undefined) {
        expect((value as RegisterRowsData).rows).not.toBe((before.get(q) as RegisterRowsData).rows);
      }
      fresh.set(q, value);
    }
    // The single months have no read of their own: each month-set read just made filled them.
    for (const q of active) {
      if (q.options.queryFn === skipToken) fresh.set(q, client.getQueryData(q.queryKey));
    }
    const found: string[] = [];
    for (const [q, data] of fresh) {
      const difference = firstDifference(shown(q, before.get(q)), shown(q, data));
      if (difference === null) continue;
      const followed = !notFollowed.some((prefix) =>
        prefix.every((part, i) => q.queryKey[i] === part),
      );
      if (followed) found.push(`${JSON.stringify(q.queryKey)} ${difference}`);
      client.setQueryData(q.queryKey, data);
    }
    return found;
  }

  // A bound for a hang only: the harness is a sanitized debug build, slow on a busy machine.
  const WRITE_DEADLINE_MS = 120_000;

  // `notFollowed`: reads this write is known to leave as they are (prefixes of their keys); they
  // are given the core's answer all the same, so that later cases start from it.
  function write(
    name: string,
    perform: () => Promise<unknown>,
    notFollowed: readonly QueryKey[] = [],
  ) {
    test(
      name,
      async () => {
        await settled();
        await perform();
        await settled();
        expect(await incoherentReads(notFollowed)).toEqual([]);
      },
      WRITE_DEADLINE_MS,
    );
  }

  const groups = () =>
    client.getQueryData<CategoryGroupWithCategories[]>(categoryGroupKeys.list(ledgerId(), true))!;
  // A group of the person's own other than the one the cases add.
  const otherGroup = () => groups().find((g) => !g.is_system_category_group && g.id !== id.fun)!;
  const rows = (accountId?: string): RegisterRow[] =>
    client.getQueryData<RegisterRowsData>(registerRowsKey(ledgerId(), accountId))!.rows;
  const row = (payee: string, accountId?: string) =>
    rows(accountId).find((r) => r.payee === payee)!;
  const watchAccount = (account: AccountDto) => {
    show({ accountIds: [...watch.accountIds, account.id] });
    return account;
  };
  const nextEvent = (name: string) =>
    new Promise<void>((resolve) => {
      const stop = core.bridge.listen(name, () => {
        stop();
        resolve();
      });
    });
  const saved = (entry: Parameters<typeof savedEntry>[0]) => savedEntry(entry, TODAY);

  beforeAll(async () => {
    // Updates come from the core's replies and events, outside anything act() could wrap.
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    mcpPort = await freeLoopbackPort();
    core = startCoreHarness({ mcpPort });
    window.__QM__ = core.bridge;
    client = createQueryClient();
    useAppState.setState({ activeLedgerId: null });
    ({ rerender, unmount } = render(page()));
  });

  afterAll(async () => {
    unmount?.();
    await core?.close();
  });

  write("ledgers: create a ledger from the template", async () => {
    await writes.ledgers.createLedger({
      name: "Home",
      description: null,
      currency: "EUR",
      date_format: "DMY",
      number_format: "dot_comma",
      setup_method: "template",
    });
    show({ ledgerList: false });
  });

  write("accounts: create a cash account with an opening balance", async () => {
    const account = await writes.accounts.createAccount({
      name: "Everyday Checking",
      account_type: "cash",
      opening_balance_minor: 250000,
    });
    id.checking = watchAccount(account).id;
  });

  write("accounts: create a second cash account with an opening balance", async () => {
    id.savings = watchAccount(
      await writes.accounts.createAccount({
        name: "Savings",
        account_type: "cash",
        opening_balance_minor: 100000,
      }),
    ).id;
  });

  write("categories: create a transfer category", async () => {
    const debts = groups().find((g) => !g.is_system_category_group)!;
    id.loanCategory = (
      await writes.categories.createCategory({ group_id: debts.id, name: "Car Loan Payment" })
    ).id;
  });

  write("accounts: create a loan account with its transfer category", async () => {
    const loan = await writes.accounts.createAccount({
      name: "Car Loan",
      account_type: "loan",
      transfer_category_id: id.loanCategory,
      opening_balance_minor: -1200000,
    });
    id.loan = watchAccount(loan).id;
  });

  write("accounts: rename an account", () =>
    writes.accounts.updateAccount({ id: id.savings!, data: { name: "Rainy Day" } }),
  );

  write("categories: create a group", async () => {
    id.fun = (await writes.categories.createCategoryGroup({ name: "Fun" })).id;
    show({ groupId: id.fun });
  });

  write("categories: rename a group", () =>
    writes.categories.updateCategoryGroup(id.fun!, { name: "Fun Money" }),
  );

  write("categories: create a category", async () => {
    id.games = (await writes.categories.createCategory({ group_id: id.fun!, name: "Games" })).id;
    id.books = (await writes.categories.createCategory({ group_id: id.fun!, name: "Books" })).id;
    show({ categoryId: id.games });
  });

  write("categories: rename a category", () =>
    writes.categories.updateCategory(id.books!, { name: "Reading" }),
  );

  write("categories: reorder the categories of a group", () =>
    writes.categories.batchUpdateCategorySortOrder({
      groupId: id.fun!,
      categoryIds: [id.books!, id.games!],
    }),
  );

  write("categories: reorder the groups", () =>
    writes.categories.batchUpdateCategoryGroupSortOrder(
      [...groups()].reverse().map((g, i) => ({ id: g.id, sort_order: i + 1 })),
    ),
  );

  write("transactions: create a regular transaction", () =>
    writes.transactions.createTransaction(
      saved({
        account_id: id.checking!,
        category_id: id.games!,
        payee: "Grocer",
        amount_minor: -4520,
      }),
    ),
  );

  write("budget: assign an amount", () => writes.budget.updateBudget(YEAR, MONTH, id.games!, 150));

  write("budget: copy the previous month", () =>
    writes.budget.copyFromPrevious(NEXT.year, NEXT.month),
  );

  write("budget: calculate one category from history", () =>
    writes.budget.calculateHistorical(id.games!, "spent_last_month", NEXT.year, NEXT.month),
  );

  write("budget: calculate every category from history", () =>
    writes.budget.bulkCalculateHistorical("budgeted_last_month", NEXT.year, NEXT.month),
  );

  write("transactions: create a transfer", () =>
    writes.transactions.createTransaction(
      saved({ account_id: id.checking!, to_account_id: id.savings!, amount_minor: -10000 }),
    ),
  );

  write("transactions: edit a regular transaction", () => {
    const stored = row("Grocer", id.checking);
    const next = saved({ ...stored, id: stored.id, amount_minor: -5230, memo: "weekly" });
    return writes.transactions.updateTransaction({
      id: stored.id,
      changes: changesFromSaved(next, stored),
      stored,
    });
  });

  write("transactions: edit a transfer", () => {
    const stored = rows(id.checking).find((r) => r.transfer_pair_id)!;
    const next = saved({
      ...stored,
      id: stored.id,
      to_account_id: id.savings!,
      amount_minor: -12000,
    });
    return writes.transactions.updateTransaction({
      id: stored.id,
      changes: changesFromSaved(next, stored),
      stored,
    });
  });

  // Every later row of the account gets another running balance.
  write("transactions: a row nine years back", () =>
    writes.transactions.createTransaction(
      saved({
        account_id: id.checking!,
        category_id: id.games!,
        payee: "Old Purchase",
        amount_minor: -990,
        date: yearsBack(9),
      }),
    ),
  );

  write("transactions: move that row six years on", () => {
    const stored = row("Old Purchase", id.checking);
    const next = saved({ ...stored, id: stored.id, date: yearsBack(3) });
    return writes.transactions.updateTransaction({
      id: stored.id,
      changes: changesFromSaved(next, stored),
      stored,
    });
  });

  write("transactions: turn a regular transaction into a transfer", async () => {
    await writes.transactions.createTransaction(
      saved({
        account_id: id.checking!,
        category_id: id.books!,
        payee: "Bookshop",
        amount_minor: -2000,
      }),
    );
    await settled();
    const stored = row("Bookshop", id.checking);
    const next = saved({ ...stored, id: stored.id, to_account_id: id.savings! });
    return writes.transactions.updateTransaction({
      id: stored.id,
      changes: changesFromSaved(next, stored),
      stored,
    });
  });

  write("transactions: turn a transfer into a regular transaction", () => {
    const stored = rows(id.savings).find((r) => r.transfer_pair_id)!;
    const next = saved({
      ...stored,
      id: stored.id,
      to_account_id: null,
      category_id: id.books!,
      payee: "Refund",
    });
    return writes.transactions.updateTransaction({
      id: stored.id,
      changes: changesFromSaved(next, stored),
      stored,
    });
  });

  write("transactions: mark one cleared", () =>
    writes.transactions.setCleared({ id: row("Grocer", id.checking).id, cleared: true }),
  );

  write("bulk: mark the selection cleared", () =>
    writes.transactions.bulkSetCleared(rows(id.checking).map((r) => r.id)),
  );

  write("register: reconcile the cleared transactions", () =>
    writes.transactions.reconcile(id.checking!),
  );

  write("bulk: categorize the selection", async () => {
    for (const payee of ["Cinema", "Arcade"]) {
      await writes.transactions.createTransaction(
        saved({ account_id: id.checking!, category_id: id.books!, payee, amount_minor: -1500 }),
      );
    }
    await settled();
    return writes.transactions.bulkUpdate({
      transaction_ids: [row("Cinema").id, row("Arcade").id],
      category_id: id.games!,
    });
  });

  write("bulk: move the selection to another account", () =>
    writes.transactions.bulkUpdate({
      transaction_ids: [row("Cinema").id],
      account_id: id.savings!,
    }),
  );

  write("bulk: make the selection transfers", () =>
    writes.transactions.bulkMakeTransfer({ ids: [row("Arcade").id], toAccountId: id.savings! }),
  );

  write("bulk: delete the selection", () => writes.transactions.bulkDelete([row("Cinema").id]));

  write("categories: rename a category that rows show", () =>
    writes.categories.updateCategory(id.books!, { name: "Novels" }),
  );

  write("categories: move a category to another group", () =>
    writes.categories.updateCategory(id.books!, { group_id: otherGroup().id }),
  );

  write("categories: hide a category", () =>
    writes.categories.updateCategoriesVisibility([
      { id: id.books!, type: "category", is_hidden: true },
    ]),
  );

  write("categories: show hidden categories again", () =>
    writes.categories.updateCategoriesVisibility([
      { id: id.books!, type: "category", is_hidden: false },
    ]),
  );

  write("categories: hide a group", () =>
    writes.categories.updateCategoryGroup(id.fun!, { is_hidden: true }),
  );

  // A deletion dialog closes with its deletion, and its read with it.
  write("categories: delete a category into another", async () => {
    await writes.categories.deleteCategory(id.games!, id.books!);
    show({ categoryId: id.books });
  });

  write("categories: delete a group into another", async () => {
    await writes.categories.deleteCategoryGroup(id.fun!, otherGroup().id);
    show({ groupId: otherGroup().id });
  });

  const monthly: RecurrenceValue = { enabled: true, interval_count: 1, interval_unit: "month" };
  let rule: RecurringSaveResultDto;
  write("recurring: save a schedule that has due occurrences", async () => {
    const entry = saved({
      account_id: id.checking!,
      category_id: id.books!,
      payee: "Rent",
      amount_minor: -80000,
      date: firstOfMonthsBack(2),
    });
    rule = await writes.recurring.createRecurring(recurringRuleInput(entry, monthly));
  });

  write("recurring: change a schedule", async () => {
    const current = rule.recurring_transaction;
    const entry = saved({
      account_id: id.checking!,
      category_id: id.books!,
      payee: "Rent",
      amount_minor: -82000,
      date: current.next_date!,
    });
    rule = await writes.recurring.updateRecurring({
      id: current.id,
      input: scheduleUpdateInput(current, "source", entry, monthly, current.revision),
    });
  });

  write("recurring: enter the next occurrence now", () =>
    writes.recurring.enterRecurring(rule.recurring_transaction.id),
  );

  // Saving a schedule that began long ago enters every occurrence since at once.
  write("recurring: a weekly schedule from two years back catches up", async () => {
    const gym = await writes.recurring.createRecurring(
      recurringRuleInput(
        saved({
          account_id: id.checking!,
          category_id: id.books!,
          payee: "Gym",
          amount_minor: -2500,
          date: yearsBack(2),
        }),
        { enabled: true, interval_count: 1, interval_unit: "week" },
      ),
    );
    expect(gym.materialization.created_transaction_count).toBeGreaterThan(50);
  });

  write("recurring: generate the due occurrences", () => writes.recurring.materializeDue());

  write("recurring: stop a schedule", () => {
    const current = client
      .getQueryData<RecurringRuleDto[]>(recurringKeys.projected(ledgerId(), undefined))!
      .find((r) => r.id === rule.recurring_transaction.id)!;
    return writes.recurring.stopRecurring({ id: current.id, expectedRevision: current.revision });
  });

  write("recurring: save a transfer schedule", () =>
    writes.recurring.createRecurring(
      recurringRuleInput(
        saved({
          account_id: id.checking!,
          to_account_id: id.loan!,
          payee: "Transfer to Car Loan",
          amount_minor: -30000,
          date: firstOfMonthsBack(1),
        }),
        monthly,
      ),
    ),
  );

  write("recurring: make a schedule of a stored transaction", () => {
    const stored = row("Grocer", id.checking);
    return writes.recurring.createRecurring(
      recurringRuleInput(saved({ ...stored, id: stored.id }), monthly, stored),
    );
  });

  write("loan interest: turn it on with past months", async () => {
    await writes.loan.configureLoanInterest({
      account_id: id.loan!,
      accrual_start_date: firstOfMonthsBack(3),
      payee: "Loan interest",
      enabled: true,
      initial_rate_micropct: 5_000_000,
    });
    show({ loanAccountId: id.loan });
    await settled();
    const details = client.getQueryData<LoanInterestDetailsDto>(loanInterestKeys.details(id.loan!));
    const posting = details?.postings?.[0];
    if (posting) show({ postingId: posting.id });
  });

  write("loan interest: change its settings", () =>
    writes.loan.updateLoanInterestSettings({
      accountId: id.loan!,
      input: { payee: "Car loan interest" },
    }),
  );

  write("loan interest: add a rate change", () =>
    writes.loan.addLoanInterestRate({
      account_id: id.loan!,
      effective_date: firstOfMonthsBack(1),
      annual_rate_micropct: 6_500_000,
    }),
  );

  write("loan interest: refresh", () =>
    writes.loan.recalculateLoanInterest({ accountId: id.loan!, asOf: null }),
  );

  write("loan interest: match a statement balance", () =>
    writes.loan.matchLoanStatement({
      account_id: id.loan!,
      statement_date: TODAY,
      target_balance_minor: -1150000,
    }),
  );

  write("loan interest: generate the due interest", () => writes.loan.materializeLoanInterestDue());

  write("due items: the sweep on entering a ledger", () =>
    Promise.all([sweepRecurring(client, ledgerId()), sweepLoanInterest(client, ledgerId())]),
  );

  write("imports: a bank CSV file into an account", async () => {
    const file = path.join(core.dataDir, "bank.csv");
    fs.writeFileSync(
      file,
      [
        "Date,Payee,Memo,Amount",
        `02/${pad(MONTH)}/${YEAR},Coffee Bar,,-3.50`,
        `01/${firstOfMonthsBack(1).slice(5, 7)}/${YEAR},Salary,,2100.00`,
        "",
      ].join("\n"),
    );
    await importTransactionsFromCsv(ledgerId(), file, id.checking!, "DMY");
    await markStaleAfterWrite(client, "import_csv_execute", ledgerId());
  });

  // The page has no revert of an import: the assistant's revert_import is the only one. Its
  // writes reach the page through the core's events alone, and those name neither the list of
  // backups (each write adds its safety backup) nor the deletion dialog's counts; the
  // endpoint's status, with the time of the last request, is read again every 15 seconds.
  const notFollowedAfterAssistant = [
    appKeys.backups,
    accountDeletionInfoKeys.root,
    mcpKeys.status,
  ] as const;
  let assistant: ReturnType<typeof assistantSession>;
  let importId: string;
  write(
    "assistant: import statement rows",
    async () => {
      await writes.setMcpEnabled.mutateAsync(true);
      assistant = assistantSession(
        mcpPort,
        (await core.bridge.invoke("mcp_get_token", {})) as string,
      );
      await assistant.open();
      const imported = nextEvent("import_complete");
      const result = await assistant.call("import_transactions", {
        ledger_id: ledgerId(),
        account_id: id.checking,
        dry_run: false,
        acknowledge_warnings: true,
        rows: [
          { date: yearsBack(4), payee: "Statement Fee", amount_minor: -1234 },
          { date: TODAY, payee: "Statement Coffee", amount_minor: -450, memo: "card" },
        ],
      });
      importId = result.import_id as string;
      await imported;
    },
    notFollowedAfterAssistant,
  );

  write(
    "assistant: revert that import",
    async () => {
      const reverted = nextEvent("import_complete");
      await assistant.call("revert_import", {
        ledger_id: ledgerId(),
        import_id: importId,
        dry_run: false,
      });
      await reverted;
      await writes.setMcpEnabled.mutateAsync(false);
    },
    notFollowedAfterAssistant,
  );

  write("accounts: close an account", async () => {
    id.wallet = watchAccount(
      await writes.accounts.createAccount({
        name: "Old Wallet",
        account_type: "cash",
        opening_balance_minor: 0,
      }),
    ).id;
    await settled();
    return writes.accounts.closeAccount(id.wallet);
  });

  write("accounts: reopen an account", () => writes.accounts.reopenAccount(id.wallet!));

  write("accounts: delete an account with transfers", async () => {
    await writes.accounts.deleteAccount(id.savings!);
    show({ accountIds: watch.accountIds.filter((a) => a !== id.savings) });
  });

  write("app settings: make a backup", () => writes.backupNow.mutateAsync());

  write("app settings: turn the assistant endpoint on", () =>
    writes.setMcpEnabled.mutateAsync(true),
  );

  write("app settings: rotate the endpoint's token", () => writes.tokens.rotateToken());

  write("app settings: turn the assistant endpoint off", () =>
    writes.setMcpEnabled.mutateAsync(false),
  );

  write("ledger settings: change the name and formats", () =>
    writes.ledgers.updateLedger({
      id: ledgerId(),
      name: "Home Budget",
      date_format: "YMD",
      number_format: "space_comma",
    }),
  );

  write("ledger settings: change the currency", () =>
    writes.ledgers.updateLedger({ id: ledgerId(), currency: "JPY" }),
  );

  write("ledgers: create the sample ledger", async () => {
    id.home = ledgerId();
    show({
      accountIds: [],
      loanAccountId: undefined,
      postingId: undefined,
      categoryId: undefined,
      groupId: undefined,
    });
    await settled();
    await writes.ledgers.createSampleLedger({
      name: "Sample Budget",
      description: null,
      currency: "USD",
      date_format: "MDY",
      number_format: "comma_dot",
    });
  });

  write("ledgers: delete a ledger", async () => {
    show({ ledgerList: true });
    await settled();
    return writes.ledgers.deleteLedger(ledgerId());
  });

  write("imports: a YNAB export into a new ledger", async () => {
    show({ ledgerList: false });
    const ledger = await writes.ledgers.createLedger({
      name: "From YNAB",
      description: null,
      currency: "USD",
      date_format: "MDY",
      number_format: "comma_dot",
      setup_method: "ynab",
    });
    await settled();
    const register = path.join(core.dataDir, "Register.csv");
    const plan = path.join(core.dataDir, "Plan.csv");
    fs.writeFileSync(
      register,
      [
        `"Account","Flag","Date","Payee","Category Group/Category","Category Group","Category","Memo","Outflow","Inflow","Cleared"`,
        `"Checking","","01/01/2024","Starting Balance","Inflow: Ready to Assign","Inflow","Ready to Assign","","$0.00","$2,000.00","Cleared"`,
        `"Checking","","01/05/2024","Grocer","Everyday: Groceries","Everyday","Groceries","","$45.20","$0.00","Cleared"`,
        `"Checking","","01/10/2024","Transfer : Savings","","","","","$300.00","$0.00","Cleared"`,
        `"Savings","","01/10/2024","Transfer : Checking","","","","","$0.00","$300.00","Cleared"`,
        "",
      ].join("\n"),
    );
    fs.writeFileSync(
      plan,
      [
        `"Month","Category Group/Category","Category Group","Category","Assigned","Activity","Available"`,
        `"Jan 2024","Everyday: Groceries","Everyday","Groceries","$200.00","-$45.20","$154.80"`,
        "",
      ].join("\n"),
    );
    const preview = buildPreview(await parseYnabFiles(register, plan, ledger.id));
    const outcome = await executeYnabImport(
      buildImportRequest(ledger.id, preview, initialAccountConfigs(preview)),
    );
    expect(outcome.errors).toEqual([]);
    await markStaleAfterWrite(client, "import_ynab_execute", ledger.id);
  });
});
