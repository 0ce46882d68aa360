// What the page says to a screen reader without moving the focus: one polite live region
// (`LiveAnnouncer`) reads out each message handed to `announce`. Every message is a new entry,
// so the same text said twice (a save refused twice for the same reason) is read twice.

export interface Announcement {
  id: number;
  text: string;
}

type Listener = (announcement: Announcement | null) => void;

let current: Announcement | null = null;
let next = 1;
const listeners = new Set<Listener>();

export function announce(text: string): void {
  const trimmed = text.trim();
  if (trimmed === "") return;
  current = { id: next++, text: trimmed };
  for (const listener of listeners) listener(current);
}

/** Empties the region: what it said belongs to a screen that has been left. */
export function clearAnnouncement(): void {
  if (current === null) return;
  current = null;
  for (const listener of listeners) listener(current);
}

export function currentAnnouncement(): Announcement | null {
  return current;
}

export function subscribeAnnouncements(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
