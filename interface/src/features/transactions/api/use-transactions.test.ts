import { describe, expect, it } from "vitest";

import { transactionChanges, transactionListCompact } from "@/features/transactions/api/commands";
import { PAGE_ROWS, readRegisterRows } from "@/features/transactions/api/use-transactions";
import { decodeCompactRows } from "@/features/transactions/lib/compact-rows";
import type { RegisterRowsData } from "@/lib/register/register-rows";
import { callsOf, commandsSent, installBridge, type Handler } from "@/test/page-harness";
import { dto, LEDGER } from "@/test/register-fixtures";
import type { TransactionDto } from "@/types/api";

const COLUMNS = Object.keys(dto()) as (keyof TransactionDto)[];
const compact = (records: TransactionDto[]) => ({
  columns: COLUMNS,
  rows: records.map((r) => COLUMNS.map((c) => r[c])),
  dictionaries: {},
});

const stored = dto({ id: "stored", date: "2025-01-01" });
const added = dto({ id: "added", date: "2025-02-01" });
const wholeList = () => ({
  ...compact([added, stored]),
  pagination: { current_page: 1, total_pages: 1, total_count: 2, per_page: 2 },
  sequence: 9,
  log_id: "log-1",
});

function previous(minorUnit = 2): RegisterRowsData {
  return {
    rows: decodeCompactRows(compact([stored]), minorUnit),
    minorUnit,
    sequence: 4,
    logId: "log-1",
  };
}

describe("readRegisterRows", () => {
  it("asks what changed since the rows held and patches them", async () => {
    const invoke = installBridge({
      transaction_changes: () => ({
        complete: true,
        sequence: 9,
        log_id: "log-1",
        ...compact([added]),
        removed: [],
      }),
    });
    const held = previous();
    const read = await readRegisterRows(LEDGER, "a1", 2, held);
    expect(callsOf(invoke, "transaction_changes")).toEqual([
      { ledgerId: LEDGER, accountId: "a1", since: 4, logId: "log-1", maxRows: PAGE_ROWS },
    ]);
    expect(read.rows.map((r) => r.id)).toEqual(["added", "stored"]);
    expect(read.rows[1]).toBe(held.rows[0]);
    expect(read).toMatchObject({ sequence: 9, logId: "log-1", minorUnit: 2 });
  });

  const incomplete = () => ({ complete: false, sequence: 9, log_id: "log-2" });
  it.each<[string, Handler | undefined, RegisterRowsData | undefined]>([
    ["nothing held", undefined, undefined],
    ["rows held in another minor unit", undefined, previous(0)],
    ["an answer that cannot say", incomplete, previous()],
    ["a failed change read", () => Promise.reject("busy"), previous()],
    [
      "changes that cannot be applied",
      () => ({ ...incomplete(), ...compact([added, added]), complete: true, removed: [] }),
      previous(),
    ],
  ])("reads the whole list with %s", async (_, changes, held) => {
    const invoke = installBridge({
      transaction_list: wholeList,
      ...(changes ? { transaction_changes: changes } : {}),
    });
    const read = await readRegisterRows(LEDGER, undefined, 2, held);
    // The whole ledger is never read in pages, so no limit is asked of its changes.
    for (const args of callsOf(invoke, "transaction_changes")) expect(args.maxRows).toBeUndefined();
    expect(callsOf(invoke, "transaction_list")).toEqual([{ ledgerId: LEDGER, compact: true }]);
    expect(read.rows).toStrictEqual(decodeCompactRows(wholeList(), 2));
    expect(read).toMatchObject({ sequence: 9, logId: "log-1" });
  });

  // A scope of two pages and a bit, whose log position moves on under the first `moves` second
  // pages asked for (a write came between them).
  it.each<[string, string | undefined, number, (number | "whole")[]]>([
    ["in pages at one log position", "a1", 0, [1, 2, 3]],
    ["again from its first page when a write came between them", "a1", 1, [1, 2, 1, 2, 3]],
    ["in one reply when writes came between them twice", "a1", 2, [1, 2, 1, 2, "whole"]],
    ["in one reply for the whole ledger", undefined, 0, ["whole"]],
  ])("reads a large list %s", async (_, account, moves, pagesAsked) => {
    const records = Array.from({ length: 2 * PAGE_ROWS + 1 }, (_, i) =>
      dto({ id: `r${i}`, date: "2025-01-01", created_at: String(1e6 - i) }),
    );
    let sequence = 9;
    let secondPages = 0;
    const invoke = installBridge({
      transaction_list: (args) => {
        if (args.page === 2 && secondPages++ < moves) sequence += 1;
        const page = args.page as number | undefined;
        const slice = page ? records.slice((page - 1) * PAGE_ROWS, page * PAGE_ROWS) : records;
        return {
          ...compact(slice),
          pagination: { current_page: page ?? 1, total_pages: 3, total_count: records.length },
          sequence,
          log_id: "log-1",
        };
      },
    });
    const read = await readRegisterRows(LEDGER, account, 2);
    expect(callsOf(invoke, "transaction_list").map((a) => a.page ?? "whole")).toEqual(pagesAsked);
    expect(read.rows.map((r) => r.id)).toEqual(records.map((r) => r.id));
    expect(read).toMatchObject({ sequence: 9 + moves, logId: "log-1" });
  });

  it("joins a read of the same scope that is on its way", async () => {
    const invoke = installBridge({ transaction_list: wholeList });
    const [first, second] = await Promise.all([
      readRegisterRows(LEDGER, undefined, 2),
      readRegisterRows(LEDGER, undefined, 2, previous()),
    ]);
    expect(second).toBe(first);
    expect(commandsSent(invoke)).toEqual(["transaction_list"]);
  });
});

describe("the checks of the compact replies", () => {
  const list = () => wholeList() as Record<string, unknown>;
  const changes = () => ({ ...wholeList(), pagination: undefined, complete: true, removed: [] });
  it.each<[string, () => Promise<unknown>, unknown, string]>([
    [
      "a list without rows",
      () => transactionListCompact(LEDGER),
      { ...list(), rows: undefined },
      "transaction_list response is missing rows array.",
    ],
    [
      "a list without its log",
      () => transactionListCompact(LEDGER),
      { ...list(), log_id: 3 },
      'transaction_list response is missing string field "log_id".',
    ],
    [
      "a list without pagination",
      () => transactionListCompact(LEDGER),
      { ...list(), pagination: null },
      "transaction_list.pagination response must be an object.",
    ],
    [
      "changes without their word on completeness",
      () => transactionChanges(LEDGER, { since: 1, logId: "l" }),
      { ...changes(), complete: undefined },
      'transaction_changes response is missing boolean field "complete".',
    ],
    [
      "complete changes without removed ids",
      () => transactionChanges(LEDGER, { since: 1, logId: "l" }),
      { ...changes(), removed: undefined },
      "transaction_changes response is missing removed array.",
    ],
  ])("refuse %s", async (_, call, reply, text) => {
    installBridge({ transaction_list: () => reply, transaction_changes: () => reply });
    await expect(call()).rejects.toThrow(text);
  });

  it("take an incomplete answer without rows", async () => {
    installBridge({ transaction_changes: () => ({ complete: false, sequence: 3, log_id: "l" }) });
    await expect(transactionChanges(LEDGER, { since: 9, logId: "old" })).resolves.toEqual({
      complete: false,
      sequence: 3,
      log_id: "l",
    });
  });
});
