// Turn whatever a failed call rejected with into a sentence for the person. Core rejections are
// plain texts (argument errors, shell errors) or error envelopes; page code throws Errors.

function isBlank(text: string): boolean {
  return text.trim().length === 0;
}

// Shows the core's own message where there is one: an Error's message, a text, or the `message`
// of an object such as the error envelope; otherwise the screen's fallback.
export function messageAwareErrorText(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message.length > 0 ? error.message : fallback;
  if (typeof error === "string") return isBlank(error) ? fallback : error;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && !isBlank(message)) return message;
  }
  return fallback;
}

// Like messageAwareErrorText, but an error envelope gives the fallback: screens that use it show
// their own sentence for every refusal of a core handler.
export function plainErrorText(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message.length > 0 ? error.message : fallback;
  if (typeof error === "string") return isBlank(error) ? fallback : error;
  return fallback;
}

// The message of an Error, or the fallback: what dialogs that only read exception objects show.
export function exceptionText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message.length > 0 ? error.message : fallback;
}
