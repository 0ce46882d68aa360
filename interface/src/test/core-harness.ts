// The real core behind the page's bridge in tests: one qm-harness process on a data folder of
// its own. Commands go to it one line at a time and are answered in order; the events a command
// emits reach the page's listeners as the window delivers them, on a later task than the reply.
import { spawn } from "node:child_process";
import fs from "node:fs";
import { createServer } from "node:net";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";

import type { InjectedBridge } from "@/lib/native-bridge";
import type { SavedEntry } from "@/lib/register/save-routes";

// The tests run from interface/, beside the build folder.
export const HARNESS_PATH =
  process.env.QM_HARNESS ?? path.resolve(process.cwd(), "..", "build", "tests", "qm-harness");

export function harnessAvailable(): boolean {
  return fs.existsSync(HARNESS_PATH);
}

export interface CoreHarness {
  bridge: InjectedBridge;
  dataDir: string;
  /** No command is waiting for its reply and every event has been handed to its listeners. */
  idle(): boolean;
  close(): Promise<void>;
}

type Waiting = { resolve: (value: unknown) => void; reject: (error: unknown) => void };

export interface CoreHarnessOptions {
  /** The loopback port of the assistant endpoint, once it is switched on. */
  mcpPort?: number;
}

// A loopback port nothing listens on at the moment of asking.
export function freeLoopbackPort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => resolve(typeof address === "object" && address ? address.port : 0));
    });
  });
}

export function startCoreHarness(options: CoreHarnessOptions = {}): CoreHarness {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "qm-harness-"));
  const child = spawn(HARNESS_PATH, [], {
    env: {
      ...process.env,
      QUILLMARSH_SERVICE_MODE: "codex-test",
      QUILLMARSH_TEST_DATA_DIR: dataDir,
      ...(options.mcpPort ? { QUILLMARSH_TEST_MCP_PORT: String(options.mcpPort) } : {}),
      ASAN_OPTIONS: [process.env.ASAN_OPTIONS, "detect_leaks=0"].filter(Boolean).join(":"),
    },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const waiting: Waiting[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  let undelivered = 0;
  let ended = false;

  const deliver = (name: string, payload: unknown) => {
    undelivered += 1;
    setTimeout(() => {
      undelivered -= 1;
      for (const listener of listeners.get(name) ?? []) listener(payload);
    }, 0);
  };

  createInterface({ input: child.stdout! }).on("line", (line) => {
    const message = JSON.parse(line) as {
      event?: string;
      payload?: unknown;
      ok?: boolean;
      value?: unknown;
      error?: unknown;
    };
    if (typeof message.event === "string") {
      deliver(message.event, message.payload);
      return;
    }
    const next = waiting.shift();
    if (!next) throw new Error(`qm-harness replied to nothing: ${line}`);
    if (message.ok) next.resolve(message.value);
    else next.reject(message.error);
  });
  child.once("exit", (code, signal) => {
    ended = true;
    for (const w of waiting.splice(0)) {
      w.reject(`qm-harness ended (code ${code}, signal ${signal})`);
    }
  });

  const bridge: InjectedBridge = {
    invoke(cmd, args) {
      if (ended) return Promise.reject("qm-harness has ended");
      return new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.stdin!.write(`${JSON.stringify({ cmd, args: args ?? {} })}\n`);
      });
    },
    listen(name, callback) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(callback);
      return () => set.delete(callback);
    },
    dispatch: () => {},
    dialogOpen: async () => null,
    dialogSave: async () => null,
    dialogMessage: async () => true,
    openUrl: async () => {},
  };

  return {
    bridge,
    dataDir,
    idle: () => waiting.length === 0 && undelivered === 0,
    async close() {
      if (!ended) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.stdin!.end();
        await exited;
      }
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// What the entry form hands over on saving a row, as the writes against the harness build it:
// no category, payee or memo unless given, dated `date`.
export function savedEntry(
  entry: Partial<SavedEntry> & { account_id: string; amount_minor: number },
  date: string,
): SavedEntry {
  return {
    id: "",
    category_id: null,
    payee: null,
    memo: null,
    amount: entry.amount_minor / 100,
    date,
    ...entry,
  };
}
