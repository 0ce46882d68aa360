import { bridge } from "@/lib/native-bridge";

// Returns the text of the reason a reply is refused, or null when it passes.
export type ResponseCheck = (reply: unknown) => string | null;

// Invokes a core command. A reply that fails `check` rejects with an Error carrying the check's
// text; the core's own rejections pass through unchanged. Commands are never retried here.
export async function invokeCommand<T>(
  cmd: string,
  args?: Record<string, unknown>,
  check?: ResponseCheck,
): Promise<T> {
  const reply = await bridge.invoke<unknown>(cmd, args ?? {});
  if (check) {
    const refusal = check(reply);
    if (refusal !== null) throw new Error(refusal);
  }
  return reply as T;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function objectWithTexts(name: string, value: unknown, fields: readonly string[]): string | null {
  if (!isObject(value)) return `${name} response must be an object.`;
  for (const field of fields) {
    if (typeof value[field] !== "string") {
      return `${name} response is missing string field "${field}".`;
    }
  }
  return null;
}

export const checkLedger: ResponseCheck = (reply) => {
  const refusal = objectWithTexts("ledger", reply, ["id", "name", "currency", "setup_status"]);
  if (refusal !== null) return refusal;
  const status = (reply as Record<string, unknown>).setup_status;
  if (status !== "ready" && status !== "ynab_import_pending") {
    return "ledger response has an invalid setup_status.";
  }
  return null;
};

export const checkLedgerList: ResponseCheck = (reply) => {
  if (!Array.isArray(reply)) return "ledger_list response must be an array.";
  for (const ledger of reply) {
    const refusal = checkLedger(ledger);
    if (refusal !== null) return refusal;
  }
  return null;
};

export const checkAppInfo: ResponseCheck = (reply) =>
  objectWithTexts("app_get_info", reply, ["version", "environment", "identifier"]);

export const checkTransactionList: ResponseCheck = (reply) => {
  if (!isObject(reply)) return "transaction_list response must be an object.";
  if (!Array.isArray(reply.transactions)) {
    return "transaction_list response is missing transactions array.";
  }
  if (!isObject(reply.pagination)) return "transaction_list.pagination response must be an object.";
  return null;
};

export function checkMcpStatus(name: string): ResponseCheck {
  return (reply) => objectWithTexts(name, reply, ["state", "endpoint_url"]);
}
