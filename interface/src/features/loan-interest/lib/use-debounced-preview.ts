import { useEffect, useRef, useState } from "react";

export const PREVIEW_DELAY_MS = 300;

export interface PreviewRequest<T> {
  /** Names the inputs; an answer counts only while the key is still the current one. */
  key: string;
  run: () => Promise<T>;
}

export interface PreviewState<T> {
  /** The answer for the current inputs, or null. */
  data: T | null;
  /** The failure for the current inputs, or null. */
  error: unknown;
  /** A request for the current inputs is waiting or in flight. */
  running: boolean;
}

interface Answer<T> {
  key: string;
  data: T | null;
  error: unknown;
}

// Asks `run` once the inputs have been still for `delay` ms. A newer input cancels the wait of
// the older one, and an answer that arrives after the inputs moved on is never shown.
export function useDebouncedPreview<T>(
  request: PreviewRequest<T> | null,
  delay = PREVIEW_DELAY_MS,
): PreviewState<T> {
  const key = request?.key ?? null;
  const [answer, setAnswer] = useState<Answer<T> | null>(null);
  const currentKey = useRef<string | null>(key);
  currentKey.current = key;
  const run = useRef(request?.run);
  run.current = request?.run;

  useEffect(() => {
    if (key === null) return;
    const timer = window.setTimeout(() => {
      const start = run.current;
      if (!start) return;
      start().then(
        (data) => {
          if (currentKey.current === key) setAnswer({ key, data, error: null });
        },
        (error: unknown) => {
          if (currentKey.current === key) setAnswer({ key, data: null, error: error ?? "failed" });
        },
      );
    }, delay);
    return () => window.clearTimeout(timer);
  }, [key, delay]);

  if (key === null) return { data: null, error: null, running: false };
  if (answer === null || answer.key !== key) return { data: null, error: null, running: true };
  return { data: answer.data, error: answer.error, running: false };
}
