import type { QueryClient, QueryKey } from "@tanstack/react-query";

// How long the sidebar waits for a burst of balance events to settle before it redraws.
export const BALANCE_SNAPSHOT_DELAY_MS = 150;

// Drawings still to come of reads that are back: the sidebar's balance snapshot, held from the
// moment new balances reach it until they are drawn, and the budget grid's rows, drawn a few
// frames after the grid on its first opening.
let pendingDrawings = 0;
const drawingWaiters = new Set<() => void>();

// Holds back `readsSettled` until the returned release is called (once is enough; later calls do
// nothing).
export function holdDrawing(): () => void {
  pendingDrawings += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    pendingDrawings -= 1;
    if (pendingDrawings > 0) return;
    for (const wake of drawingWaiters) wake();
    drawingWaiters.clear();
  };
}

const nextTurn = (ms = 0) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// After the page has drawn what it was given: the next frame, then the turn after it (a read
// that has just come back is rendered, its effects run, the reads they start are on their way).
export const afterDrawing = () =>
  new Promise<void>((resolve) => {
    const next = () => void nextTurn().then(resolve);
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(next);
    else next();
  });

// Resolves once `done` holds, checking again after each change in the cache.
function whenCache(client: QueryClient, done: () => boolean): Promise<void> {
  if (done()) return Promise.resolve();
  return new Promise<void>((resolve) => {
    const unsubscribe = client.getQueryCache().subscribe(() => {
      if (!done()) return;
      unsubscribe();
      resolve();
    });
  });
}

const noReadInFlight = (client: QueryClient) => whenCache(client, () => client.isFetching() === 0);

// Until every key has an answer: reads a screen asks for only once it is drawn, after a
// navigation that React may render a little later.
const answered = (client: QueryClient, keys: readonly QueryKey[]) =>
  whenCache(client, () => keys.every((key) => client.getQueryState(key)?.status === "success"));

function drawingsDone(): Promise<void> {
  if (pendingDrawings === 0) return Promise.resolve();
  return new Promise<void>((resolve) => drawingWaiters.add(resolve));
}

// Resolves once the reads a finished write made stale are back on screen, so that its success
// message comes with current figures. The core's events for a write arrive before its reply and
// are marked stale together one turn later. A read that comes back can start others once it is
// drawn (a screen that mounts, the months of a budget that opens), and the sidebar redraws its
// balances a moment after they arrive; so this waits until, after a drawn frame, no read is on
// its way and no drawing is held (`holdDrawing`). `awaited` names reads of a screen not
// yet drawn (one just navigated to) that must have come back first.
export async function readsSettled(
  client: QueryClient,
  awaited: readonly QueryKey[] = [],
): Promise<void> {
  await nextTurn();
  await answered(client, awaited);
  for (;;) {
    await noReadInFlight(client);
    await drawingsDone();
    await afterDrawing();
    if (client.isFetching() === 0 && pendingDrawings === 0) return;
  }
}
