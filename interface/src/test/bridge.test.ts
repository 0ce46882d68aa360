import { afterEach, describe, expect, it, vi } from "vitest";

import { ledgerList } from "@/features/ledgers/api/commands";
import { mcpStatus } from "@/features/settings/api/commands";
import { transactionList } from "@/features/transactions/api/commands";
import { appGetInfo } from "@/lib/api/app";
import { categoryDelete } from "@/lib/api/categories";
import { ledgerGet } from "@/lib/api/ledgers";
import { messageAwareErrorText, plainErrorText } from "@/lib/errors";
import { fileNameOf, pickOneFile } from "@/lib/file-picker";
import type { InjectedBridge } from "@/lib/native-bridge";

function replying(reply: unknown) {
  const invoke = vi.fn(async () => reply);
  window.__QM__ = { invoke } as unknown as InjectedBridge;
  return invoke;
}

afterEach(() => {
  delete window.__QM__;
});

const ledger = { id: "l1", name: "Home", currency: "USD", setup_status: "ready" };

describe("reply checks", () => {
  it.each<[string, () => Promise<unknown>, unknown, string]>([
    [
      "a ledger with another setup status",
      () => ledgerGet("l1"),
      { ...ledger, setup_status: "done" },
      "ledger response has an invalid setup_status.",
    ],
    [
      "a ledger without a currency",
      () => ledgerGet("l1"),
      { ...ledger, currency: 3 },
      'ledger response is missing string field "currency".',
    ],
    [
      "a ledger that is no object",
      () => ledgerGet("l1"),
      "l1",
      "ledger response must be an object.",
    ],
    [
      "a ledger list that is no array",
      () => ledgerList(),
      {},
      "ledger_list response must be an array.",
    ],
    [
      "a list holding a bad ledger",
      () => ledgerList(),
      [ledger, { ...ledger, id: null }],
      'ledger response is missing string field "id".',
    ],
    [
      "a register page without rows",
      () => transactionList("l1"),
      { pagination: {} },
      "transaction_list response is missing transactions array.",
    ],
    [
      "a register page without paging",
      () => transactionList("l1"),
      { transactions: [] },
      "transaction_list.pagination response must be an object.",
    ],
    [
      "app information without its identity",
      () => appGetInfo(),
      { version: "1", environment: "production" },
      'app_get_info response is missing string field "identifier".',
    ],
    [
      "a server status without its address",
      () => mcpStatus(),
      { state: "off" },
      'mcp_status response is missing string field "endpoint_url".',
    ],
  ])("refuses %s", async (_name, call, reply, text) => {
    replying(reply);
    await expect(call()).rejects.toThrow(new Error(text));
  });

  it("passes good replies and core refusals through unchanged", async () => {
    replying([ledger]);
    await expect(ledgerList()).resolves.toEqual([ledger]);
    const envelope = { code: "not_found", message: "Ledger not found: l9" };
    window.__QM__ = {
      invoke: vi.fn(async () => Promise.reject(envelope)),
    } as unknown as InjectedBridge;
    await expect(ledgerGet("l9")).rejects.toBe(envelope);
  });

  it("sends the keys of the command table, absent targets as null", async () => {
    const invoke = replying({ transactions: [], pagination: {} });
    await categoryDelete("c1");
    await transactionList("l1", { accountId: "a1" });
    expect(invoke.mock.calls).toEqual([
      ["category_delete", { id: "c1", reassignToCategoryId: null }],
      [
        "transaction_list",
        {
          ledgerId: "l1",
          accountId: "a1",
          categoryId: undefined,
          search: undefined,
          page: undefined,
          perPage: undefined,
        },
      ],
    ]);
  });
});

describe("error texts", () => {
  const envelope = { code: "validation", message: "Account name is required." };
  it.each<[string, unknown, string, string]>([
    ["an Error", new Error("Disk full"), "Disk full", "Disk full"],
    ["an Error without a message", new Error(""), "fallback", "fallback"],
    [
      "a text",
      "invalid args `id` for command `x`: bad",
      "invalid args `id` for command `x`: bad",
      "invalid args `id` for command `x`: bad",
    ],
    ["a blank text", "   ", "fallback", "fallback"],
    ["an error envelope", envelope, "Account name is required.", "fallback"],
    [
      "an envelope with a blank message",
      { code: "internal", message: " " },
      "fallback",
      "fallback",
    ],
    ["nothing", undefined, "fallback", "fallback"],
  ])("%s", (_name, error, messageAware, plain) => {
    expect(messageAwareErrorText(error, "fallback")).toBe(messageAware);
    expect(plainErrorText(error, "fallback")).toBe(plain);
  });
});

describe("picking one file", () => {
  it.each([
    ["/home/me/bank.csv", "bank.csv"],
    ["C:\\Users\\me\\bank.CSV", "bank.CSV"],
    ["/home/me/", "/home/me/"],
  ])("names %j as %j", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  it.each<[string, unknown, unknown]>([
    ["one path", "/tmp/a.csv", { path: "/tmp/a.csv", name: "a.csv" }],
    ["a cancelled dialog", null, null],
    ["several paths", ["/tmp/a.csv", "/tmp/b.csv"], null],
  ])("resolves %s", async (_name, reply, expected) => {
    const dialogOpen = vi.fn(async () => reply);
    window.__QM__ = { dialogOpen } as unknown as InjectedBridge;
    await expect(pickOneFile({ name: "CSV Files", extensions: ["csv"] })).resolves.toEqual(
      expected,
    );
    expect(dialogOpen).toHaveBeenCalledWith({
      multiple: false,
      directory: false,
      filters: [{ name: "CSV Files", extensions: ["csv"] }],
    });
  });

  it.each([
    [new Error("no portal"), "Unable to open the file picker. no portal"],
    [{}, "Unable to open the file picker. Unknown dialog error"],
  ])("reports a dialog that fails (%s)", async (failure, text) => {
    window.__QM__ = {
      dialogOpen: vi.fn(async () => Promise.reject(failure)),
    } as unknown as InjectedBridge;
    await expect(pickOneFile({ name: "CSV Files", extensions: ["csv"] })).rejects.toThrow(text);
  });
});
