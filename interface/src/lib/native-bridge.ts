// Typed access to the bridge that the program injects as `window.__QM__` before any page
// script runs. Every call to the core goes through here.

export type ErrorCode =
  "validation" | "not_found" | "conflict" | "import_error" | "storage_error" | "internal";

// What a failed command handler rejects with.
export interface ErrorEnvelope {
  code: ErrorCode;
  message: string;
  field_errors?: Record<string, string[]>;
}

// A rejection is the raw reply: a plain text (an argument the core could not read, an unknown
// command, a missing bridge) or the envelope of a failed handler. It is never an Error.
export type InvokeError = string | ErrorEnvelope;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
}

export interface MessageDialogOptions {
  title?: string;
  message: string;
  kind?: "info" | "warning" | "error";
  buttons?: "ok" | "ok_cancel" | "yes_no";
}

// The object the program injects.
export interface InjectedBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(name: string, callback: (payload: unknown) => void): () => void;
  dispatch(name: string, payload: unknown): void;
  dialogOpen(options: OpenDialogOptions): Promise<string | string[] | null>;
  dialogSave(options: SaveDialogOptions): Promise<string | null>;
  dialogMessage(options: MessageDialogOptions): Promise<boolean>;
  openUrl(url: string): Promise<void>;
}

declare global {
  interface Window {
    __QM__?: InjectedBridge;
  }
}

export const BRIDGE_MISSING = "The native bridge is not available";

function injected(): InjectedBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QM__;
}

function withBridge<T>(call: (b: InjectedBridge) => Promise<T>): Promise<T> {
  const b = injected();
  return b ? call(b) : Promise.reject<T>(BRIDGE_MISSING);
}

export type Unsubscribe = () => void;

// The page's one way to the core. Replies resolve unchanged; rejections pass through unchanged
// (a plain text or an error envelope), so callers turn them into words with errors.ts.
export const bridge = {
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return withBridge((b) => b.invoke(cmd, args) as Promise<T>);
  },

  // Without a bridge nothing is ever delivered, and unsubscribing does nothing.
  listen<T = unknown>(name: string, handler: (payload: T) => void): Promise<Unsubscribe> {
    const b = injected();
    if (!b) return Promise.resolve(() => {});
    try {
      return Promise.resolve(b.listen(name, (payload) => handler(payload as T)));
    } catch (error) {
      return Promise.reject(error);
    }
  },

  // Only http, https, mailto and tel addresses are opened; the program refuses the others.
  openExternalUrl(url: string): Promise<void> {
    return withBridge((b) => b.openUrl(url));
  },

  // Resolves with the chosen path, or null when the person cancels or several paths come back.
  async pickFile(options: OpenDialogOptions): Promise<string | null> {
    const picked = await withBridge((b) => b.dialogOpen(Object.freeze({ ...options })));
    if (typeof picked === "string") return picked;
    if (Array.isArray(picked) && picked.length === 1 && typeof picked[0] === "string") {
      return picked[0];
    }
    return null;
  },
};

export function isErrorEnvelope(error: unknown): error is ErrorEnvelope {
  return (
    typeof error === "object" &&
    error !== null &&
    typeof (error as { code?: unknown }).code === "string" &&
    typeof (error as { message?: unknown }).message === "string"
  );
}
