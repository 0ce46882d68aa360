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

export interface NativeBridge {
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
    __QM__?: NativeBridge;
  }
}

export const BRIDGE_MISSING = "The native bridge is not available";

function bridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QM__;
}

function withBridge<T>(call: (b: NativeBridge) => Promise<T>): Promise<T> {
  const b = bridge();
  return b ? call(b) : Promise.reject<T>(BRIDGE_MISSING);
}

// The reply value is typed by the caller; nothing checks it at run time.
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return withBridge((b) => b.invoke(cmd, args) as Promise<T>);
}

// Without a bridge nothing is ever delivered, and unlistening does nothing.
export function listen<T>(name: string, callback: (payload: T) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(name, (payload) => callback(payload as T));
}

export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return withBridge((b) => b.dialogOpen(options));
}

export function saveDialog(options: SaveDialogOptions): Promise<string | null> {
  return withBridge((b) => b.dialogSave(options));
}

export function messageDialog(options: MessageDialogOptions): Promise<boolean> {
  return withBridge((b) => b.dialogMessage(options));
}

// Only http, https, mailto and tel addresses are opened; the core refuses the others.
export function openUrl(url: string): Promise<void> {
  return withBridge((b) => b.openUrl(url));
}

export function isErrorEnvelope(error: unknown): error is ErrorEnvelope {
  return (
    typeof error === "object" &&
    error !== null &&
    typeof (error as { code?: unknown }).code === "string" &&
    typeof (error as { message?: unknown }).message === "string"
  );
}

// The core's own message where there is one, otherwise the screen's fixed sentence.
export function errorMessage(error: unknown, fallback: string): string {
  if (isErrorEnvelope(error)) return error.message;
  if (typeof error === "string" && error.length > 0) return error;
  return fallback;
}
