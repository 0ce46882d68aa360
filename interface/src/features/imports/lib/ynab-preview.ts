// What the YNAB wizard makes of the core's parse: the account type guesses, the transfer pairs,
// the counts it shows, and the request that goes back to the core.
import { MONTH_SHORT_NAMES } from "@/lib/dates";
import { compareGroupNames } from "@/lib/ordering";
import type {
  AccountType,
  YnabBudgetEntry,
  YnabExecuteInput,
  YnabParseResponse,
  YnabTransaction,
} from "@/types/api";

export const HIDDEN_GROUP = "Hidden Categories";

export interface ParseIssue {
  row_number: number;
  error: string;
}

export interface PreviewAccount {
  name: string;
  detected_type: AccountType;
}

export interface PreviewGroup {
  name: string;
  is_hidden: boolean;
}

export interface PreviewCategory {
  name: string;
  group_name: string;
  is_hidden: boolean;
}

export interface TransferPair {
  outflow: YnabTransaction;
  inflow: YnabTransaction;
}

export interface FileStats {
  total_rows: number;
  error_count: number;
}

export interface YnabPreview {
  accounts: PreviewAccount[];
  category_groups: PreviewGroup[];
  categories: PreviewCategory[];
  budgets: YnabBudgetEntry[];
  transactions: {
    regular: YnabTransaction[];
    transfers: TransferPair[];
    unmatched_transfers: YnabTransaction[];
    starting_balances: YnabTransaction[];
  };
  errors: { register: ParseIssue[]; plan: ParseIssue[] };
  stats: {
    register: FileStats;
    plan: FileStats;
    transfers: { transfer_rows: number; matched_pairs: number; unmatched: number };
  };
}

export interface AccountConfig {
  name: string;
  type: AccountType;
  /** Group name + ":" + category name; loan and tracking accounts only. */
  transfer_category_key: string | null;
}

// The core writes row problems as "Row 12: message"; anything else belongs to no row.
export function parseIssue(text: string): ParseIssue {
  const match = /^Row (\d+):\s*([\s\S]*)$/.exec(text);
  if (!match) return { row_number: 0, error: text };
  const message = match[2] ?? "";
  return { row_number: Number(match[1]), error: message.length > 0 ? message : "Unknown error" };
}

const TYPE_RULES: [AccountType, RegExp[]][] = [
  ["credit", [/^cc\s/, /credit\s*card/, /\b(visa|mastercard|amex|diners|discover)\b/]],
  [
    "loan",
    [
      /\b(loan|mortgage|financing|instalment|installment)\b/,
      /\b(hire\s*purchase|car\s*loan|home\s*loan|personal\s*loan|student\s*loan)\b/,
    ],
  ],
  [
    "tracking",
    [/\b(investment|retirement|401k|ira|property|asset|stock|epf|kwsp|fpx)\b/, /\bbroker/],
  ],
];

export function guessAccountType(name: string): AccountType {
  const text = name.trim().toLowerCase();
  for (const [type, patterns] of TYPE_RULES) {
    if (patterns.some((p) => p.test(text))) return type;
  }
  return "cash";
}

// Both halves of a transfer are in the register, one per account, on the same day; a cent of
// rounding between them is tolerated.
export function pairTransfers(rows: readonly YnabTransaction[]): {
  pairs: TransferPair[];
  unmatched: YnabTransaction[];
} {
  const byDate = new Map<string, number[]>();
  rows.forEach((row, index) => {
    const group = byDate.get(row.date);
    if (group) group.push(index);
    else byDate.set(row.date, [index]);
  });
  const paired = new Set<number>();
  const pairs: TransferPair[] = [];
  rows.forEach((row, index) => {
    if (paired.has(index)) return;
    const partnerIndex = (byDate.get(row.date) ?? []).find((other) => {
      if (other === index || paired.has(other)) return false;
      const candidate = rows[other]!;
      return (
        Math.abs(row.amount_minor + candidate.amount_minor) <= 1 &&
        row.transfer_to_account === candidate.account &&
        candidate.transfer_to_account === row.account
      );
    });
    if (partnerIndex === undefined) return;
    paired.add(index);
    paired.add(partnerIndex);
    const partner = rows[partnerIndex]!;
    pairs.push(
      row.amount_minor < 0 ? { outflow: row, inflow: partner } : { outflow: partner, inflow: row },
    );
  });
  return { pairs, unmatched: rows.filter((_, index) => !paired.has(index)) };
}

const byName = (a: string, b: string) => a.localeCompare(b, undefined, { sensitivity: "base" });

export function buildPreview(response: YnabParseResponse): YnabPreview {
  const { register } = response;
  const plan = response.plan ?? {
    category_groups: [],
    categories: {},
    budgets: [],
    errors: [],
    stats: { total_rows: 0 },
  };

  const accountNames = [...new Set(register.accounts.map((name) => name.trim()))];
  const accounts = accountNames.map((name) => ({ name, detected_type: guessAccountType(name) }));

  const groupNames = [...new Set([...plan.category_groups, ...Object.keys(plan.categories)])].sort(
    compareGroupNames,
  );
  const category_groups = groupNames.map((name) => ({ name, is_hidden: name === HIDDEN_GROUP }));
  const categories = category_groups.flatMap((group) =>
    [...new Set(plan.categories[group.name] ?? [])]
      .sort(byName)
      .map((name) => ({ name, group_name: group.name, is_hidden: group.is_hidden })),
  );

  const regular: YnabTransaction[] = [];
  const transferRows: YnabTransaction[] = [];
  const starting_balances: YnabTransaction[] = [];
  for (const row of register.transactions) {
    if (row.is_starting_balance) starting_balances.push(row);
    else if (row.is_transfer) transferRows.push(row);
    else regular.push(row);
  }
  const { pairs, unmatched } = pairTransfers(transferRows);

  const registerIssues = register.errors.map(parseIssue);
  const planIssues = plan.errors.map(parseIssue);
  return {
    accounts,
    category_groups,
    categories,
    budgets: plan.budgets.filter((entry) => entry.budgeted_minor !== 0),
    transactions: { regular, transfers: pairs, unmatched_transfers: unmatched, starting_balances },
    errors: { register: registerIssues, plan: planIssues },
    stats: {
      register: { total_rows: register.stats.total_rows, error_count: registerIssues.length },
      plan: { total_rows: plan.stats.total_rows, error_count: planIssues.length },
      transfers: {
        transfer_rows: transferRows.length,
        matched_pairs: pairs.length,
        unmatched: unmatched.length,
      },
    },
  };
}

// Each matched pair becomes two rows of the ledger.
export function transactionCount(preview: YnabPreview): number {
  const t = preview.transactions;
  return (
    t.regular.length +
    2 * t.transfers.length +
    t.unmatched_transfers.length +
    t.starting_balances.length
  );
}

export const categoryKey = (category: { group_name: string; name: string }) =>
  `${category.group_name}:${category.name}`;

export function needsTransferCategory(type: AccountType): boolean {
  return type === "loan" || type === "tracking";
}

// "Car Loan" finds "Car Payment" through its first word; "Home Mortgage" finds "Mortgage", which
// its name holds.
export function defaultTransferCategory(
  accountName: string,
  categories: readonly PreviewCategory[],
): string | null {
  const name = accountName.trim().toLowerCase();
  const firstWord = name.split(/\s+/)[0] ?? "";
  const found = categories.find((category) => {
    const text = category.name.toLowerCase();
    if (text.length === 0) return false;
    return name.includes(text) || (firstWord.length > 0 && text.includes(firstWord));
  });
  return found ? categoryKey(found) : null;
}

export function initialAccountConfigs(preview: YnabPreview): AccountConfig[] {
  return preview.accounts.map((account) => ({
    name: account.name,
    type: account.detected_type,
    transfer_category_key: needsTransferCategory(account.detected_type)
      ? defaultTransferCategory(account.name, preview.categories)
      : null,
  }));
}

// A category chosen for a loan survives a switch to tracking, never one to cash or credit.
export function changeAccountType(config: AccountConfig, type: AccountType): AccountConfig {
  return {
    ...config,
    type,
    transfer_category_key: needsTransferCategory(type) ? config.transfer_category_key : null,
  };
}

export function accountsMissingCategory(configs: readonly AccountConfig[]): number {
  return configs.filter((c) => needsTransferCategory(c.type) && !c.transfer_category_key).length;
}

export function buildImportRequest(
  ledgerId: string,
  preview: YnabPreview,
  configs: readonly AccountConfig[],
): YnabExecuteInput {
  const categories: Record<string, string[]> = {};
  for (const group of preview.category_groups) categories[group.name] = [];
  for (const category of preview.categories) {
    const names = (categories[category.group_name] ??= []);
    if (!names.includes(category.name)) names.push(category.name);
  }
  const pairRows = preview.transactions.transfers
    .flatMap((pair) => [pair.outflow, pair.inflow])
    .sort((a, b) => a.row_number - b.row_number);
  return {
    ledger_id: ledgerId,
    category_groups: preview.category_groups.map((group) => group.name),
    categories,
    accounts: configs.map((config) => ({
      name: config.name,
      detected_type: config.type,
      transfer_category_key: config.transfer_category_key,
    })),
    transactions: preview.transactions.regular,
    starting_balances: preview.transactions.starting_balances,
    transfer_pairs: pairTransfers(pairRows).pairs.map((pair) => [pair.outflow, pair.inflow]),
    unmatched_transfers: preview.transactions.unmatched_transfers,
    budgets: preview.budgets,
  };
}

export const FILE_TYPE_ERROR = "File must be a .csv or .tsv file";

export function checkExportFileName(name: string): string | null {
  return /\.(csv|tsv)$/i.test(name) ? null : FILE_TYPE_ERROR;
}

export function errorRate(preview: YnabPreview): number {
  const { register, plan } = preview.stats;
  const rows = register.total_rows + plan.total_rows;
  return rows === 0 ? 0 : ((register.error_count + plan.error_count) / rows) * 100;
}

export const HIGH_ERROR_RATE = 10;

// Written from the date text itself: a Date object would move it in time zones west of UTC.
export function shortDate(date: string): string {
  const [year, month, day] = date.split("-");
  const name = MONTH_SHORT_NAMES[Number(month) - 1];
  if (year === undefined || day === undefined || name === undefined) return date;
  return `${name} ${Number(day)}, ${year}`;
}

// Matched pairs are left out: their dates repeat rows of other accounts.
export function dataDateRange(preview: YnabPreview): { start: string; end: string } | null {
  const t = preview.transactions;
  const dates = [...t.regular, ...t.starting_balances, ...t.unmatched_transfers]
    .map((row) => row.date)
    .filter((date) => date.length > 0)
    .sort();
  const first = dates[0];
  const last = dates[dates.length - 1];
  return first === undefined || last === undefined
    ? null
    : { start: shortDate(first), end: shortDate(last) };
}

export interface ListedIssue extends ParseIssue {
  source: "Register.csv" | "Plan.csv";
}

export const ISSUES_SHOWN = 10;

export function listedIssues(preview: YnabPreview): { shown: ListedIssue[]; more: number } {
  const all: ListedIssue[] = [
    ...preview.errors.register.map((issue) => ({ ...issue, source: "Register.csv" as const })),
    ...preview.errors.plan.map((issue) => ({ ...issue, source: "Plan.csv" as const })),
  ];
  return { shown: all.slice(0, ISSUES_SHOWN), more: Math.max(0, all.length - ISSUES_SHOWN) };
}
