import type { QueryClient } from "@tanstack/react-query";

// How long the sidebar waits for a burst of balance events to settle before it redraws.
export const BALANCE_SNAPSHOT_DELAY_MS = 150;

const nextTurn = (ms = 0) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Resolves once the reads a finished write made stale are back on screen, so that its success
// message comes with current figures. The core's events for a write arrive before its reply and
// are marked stale together one turn later; this waits for that turn, for every read then on its
// way, and for the sidebar to redraw its balances.
export async function readsSettled(client: QueryClient): Promise<void> {
  await nextTurn();
  if (client.isFetching() > 0) {
    await new Promise<void>((resolve) => {
      const unsubscribe = client.getQueryCache().subscribe(() => {
        if (client.isFetching() > 0) return;
        unsubscribe();
        resolve();
      });
    });
  }
  await nextTurn(BALANCE_SNAPSHOT_DELAY_MS);
}
