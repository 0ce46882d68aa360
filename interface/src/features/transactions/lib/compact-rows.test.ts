import { describe, expect, it } from "vitest";

import { applyChanges, decodeCompactRows } from "@/features/transactions/lib/compact-rows";
import { normalizeInPlace, type RegisterRow } from "@/lib/register/register-rows";
import { dto } from "@/test/register-fixtures";
import type { CompactRowsDto, TransactionDto } from "@/types/api";

const COLUMNS = Object.keys(dto()) as (keyof TransactionDto)[];
const DICTIONARY_COLUMNS = ["account_id", "account_name", "category_id", "category_display"];

// The compact form of records, as the core writes it: the dictionary columns as indexes.
function compact(records: TransactionDto[]): CompactRowsDto {
  const dictionaries: Record<string, string[]> = {};
  for (const column of DICTIONARY_COLUMNS) dictionaries[column] = [];
  const rows = records.map((record) =>
    COLUMNS.map((column) => {
      const value = record[column];
      const dictionary = dictionaries[column];
      if (dictionary === undefined || value === null) return value;
      const at = dictionary.indexOf(value as string);
      return at >= 0 ? at : dictionary.push(value as string) - 1;
    }),
  );
  return { columns: COLUMNS, rows, dictionaries };
}

describe("decodeCompactRows", () => {
  it("gives the rows normalizeInPlace makes of the record form", () => {
    const records = [
      dto(),
      dto({ memo: null, category_id: null, category_has_value: false, category_display: null }),
      dto({ category_display: null, category_has_value: true }),
      dto({ account_name: null, display_payee: null, payee: null }),
      dto({ transfer_pair_id: "p1", transfer_account_id: "a2", transfer_account_name: "Savings" }),
      dto({ account_is_closed: true, transfer_account_is_closed: null, amount_minor: 1 }),
      // Every text its own, so that a value taken from another column shows.
      dto(
        Object.fromEntries(
          COLUMNS.filter((c) => typeof dto()[c] === "string" || dto()[c] === null).map((c) => [
            c,
            `${c} text`,
          ]),
        ),
      ),
    ];
    for (const minorUnit of [0, 2, 3]) {
      expect(decodeCompactRows(compact(records), minorUnit)).toStrictEqual(
        normalizeInPlace(structuredClone(records), minorUnit),
      );
    }
  });

  it("carries over a column the record does not know", () => {
    const reply = compact([dto()]);
    reply.columns = [...reply.columns, "flag"];
    reply.rows[0]!.push(0);
    reply.dictionaries!.flag = ["set"];
    expect(decodeCompactRows(reply, 2)[0]).toHaveProperty("flag", "set");
  });

  it.each([
    ["a row with a value missing", (c: CompactRowsDto) => c.rows[1]!.pop(), /Row 1 /],
    [
      "a reply without a column of the record",
      (c: CompactRowsDto) => {
        c.columns = c.columns.filter((column) => column !== "memo");
        for (const row of c.rows) row.pop();
      },
      /no "memo" column/,
    ],
    ["a row that is no list", (c: CompactRowsDto) => (c.rows[0] = {} as never), /Row 0 /],
    [
      "an index past its dictionary",
      (c: CompactRowsDto) => (c.rows[1]![COLUMNS.indexOf("account_name")] = 7),
      /"account_name" dictionary/,
    ],
  ])("refuses %s", (_, spoil, message) => {
    const reply = compact([dto(), dto()]);
    spoil(reply);
    expect(() => decodeCompactRows(reply, 2)).toThrow(message);
  });
});

// A small generator with a seed, so a failing case can be run again.
function random(seed: number) {
  let state = seed >>> 0;
  return (n: number) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
}

// The register order as the database sorts it: the key's bytes, newest first.
function databaseOrder(rows: RegisterRow[]): RegisterRow[] {
  const key = (r: RegisterRow) => Buffer.from(`${r.date}\0${r.created_at}\0${r.id}`, "utf8");
  return [...rows].sort((a, b) => Buffer.compare(key(b), key(a)));
}

// Few dates, times and id letters, so that ties on date and creation time are common and ids
// differ in case ("B" sorts before "a" in byte order, after it in a locale's).
function makeRecord(pick: (n: number) => number, id: string): TransactionDto {
  return dto({
    id,
    date: `2024-0${1 + pick(3)}-1${pick(3)}`,
    created_at: `2024-05-0${1 + pick(2)}T10:00:00.000Z`,
    amount_minor: pick(1000) - 500,
    running_balance_minor: pick(1000),
    account_name: ["Checking", "Savings"][pick(2)]!,
  });
}

const ID_LETTERS = "aBcD";
const makeId = (pick: (n: number) => number, n: number) =>
  `${ID_LETTERS[pick(4)]}${ID_LETTERS[pick(4)]}-${n}`;

describe("applyChanges", () => {
  it.each([
    ["few changes", 4],
    ["more changes than are spliced", 150],
  ])("keeps the register equal to a sorted whole read, with %s", (_, size) => {
    for (let seed = 1; seed <= 25; seed++) {
      const pick = random(seed);
      let serial = 0;
      let truth = databaseOrder(
        normalizeInPlace(
          Array.from({ length: 300 }, () => makeRecord(pick, makeId(pick, serial++))),
          2,
        ),
      );
      let rows = truth;
      for (let round = 0; round < 4; round++) {
        const ids = truth.map((r) => r.id);
        const removed = Array.from({ length: pick(size) }, () => ids[pick(ids.length)]!);
        const changed = Array.from({ length: pick(size) }, () => ids[pick(ids.length)]!);
        const upserts = [...new Set(changed)]
          .filter((id) => !removed.includes(id))
          .map((id) => makeRecord(pick, id));
        for (let i = pick(size); i > 0; i--) upserts.push(makeRecord(pick, makeId(pick, serial++)));
        removed.push("never-held");
        const settled = new Set([...removed, ...upserts.map((u) => u.id)]);
        const balances = [
          ...new Set(Array.from({ length: pick(size) }, () => ids[pick(ids.length)]!)),
        ]
          .filter((id) => !settled.has(id))
          .map((id) => [id, pick(1000)] as [string, number]);

        const balanceOf = new Map(balances);
        const before = rows;
        const beforeCopy = structuredClone(before);
        rows = applyChanges(rows, { ...compact(upserts), removed, balances }, 2);
        truth = databaseOrder([
          ...truth
            .filter((r) => !settled.has(r.id))
            .map((r) =>
              balanceOf.has(r.id) ? { ...r, running_balance_minor: balanceOf.get(r.id)! } : r,
            ),
          ...normalizeInPlace(structuredClone(upserts), 2),
        ]);

        expect(rows, `seed ${seed}, round ${round}`).toStrictEqual(truth);
        expect(before, "the previous list is left as it was").toStrictEqual(beforeCopy);
        const untouched = before.filter((r) => !settled.has(r.id) && !balanceOf.has(r.id));
        const kept = new Set(rows);
        expect(untouched.every((r) => kept.has(r))).toBe(true);
      }
    }
  });

  it("copies only the rows whose running balance changed", () => {
    const rows = databaseOrder(normalizeInPlace([dto(), dto(), dto()], 2));
    const [first, second, third] = rows;
    const next = applyChanges(
      rows,
      {
        ...compact([]),
        removed: [],
        balances: [
          [second!.id, 99],
          [third!.id, third!.running_balance_minor],
        ],
      },
      2,
    );
    expect(next[0]).toBe(first);
    expect(next[1]).toStrictEqual({ ...second, running_balance_minor: 99 });
    expect(next[2]).toBe(third);
    expect(second!.running_balance_minor).toBe(0);
  });

  it("returns the same list when nothing changed", () => {
    const rows = normalizeInPlace([dto({ running_balance_minor: 5 })], 2);
    const nothing = {
      ...compact([]),
      removed: ["gone-before"],
      balances: [["elsewhere", 1]] as [string, number][],
    };
    expect(applyChanges(rows, nothing, 2)).toBe(rows);
    const sameBalance = { ...nothing, balances: [[rows[0]!.id, 5]] as [string, number][] };
    expect(applyChanges(rows, sameBalance, 2)).toBe(rows);
  });

  it("patches a list that was patched before as if it had been read whole", () => {
    const rows = databaseOrder(normalizeInPlace([dto(), dto(), dto()], 2));
    const [first, second] = rows;
    const patched = applyChanges(rows, { ...compact([]), removed: [first!.id] }, 2);
    expect(patched).toStrictEqual([second, rows[2]]);
    // The first patch handed its index on to its own result; the older list still holds the
    // row that patch removed.
    const again = applyChanges(
      rows,
      { ...compact([]), removed: [second!.id], balances: [[first!.id, 7]] },
      2,
    );
    expect(again).toStrictEqual([{ ...first, running_balance_minor: 7 }, rows[2]]);
  });

  it("refuses changes that hold a row twice", () => {
    const twice = { ...compact([dto({ id: "x" }), dto({ id: "x" })]), removed: [] };
    expect(() => applyChanges(normalizeInPlace([dto()], 2), twice, 2)).toThrow(/row x twice/);
  });
});
