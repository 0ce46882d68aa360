export interface MoveQueueState {
  /** The category whose move runs, or null. */
  processing: string | null;
  /** Categories whose moves wait, in order. */
  queued: string[];
}

interface WaitingMove {
  id: string;
  operation: () => Promise<unknown>;
  onSuccess?: () => void;
  onFailure?: (error: unknown) => void;
}

const IDLE: MoveQueueState = { processing: null, queued: [] };

// Moves of categories between groups, one at a time and in order: each move is several
// commands that must not interleave with another move's. Only the newest move of a category
// waits. The state object is replaced on every change, so it can back useSyncExternalStore.
export class CategoryMoveQueue {
  private waiting: WaitingMove[] = [];
  private running = false;
  private state: MoveQueueState = IDLE;
  private readonly listeners = new Set<() => void>();

  getState = (): MoveQueueState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  enqueue(
    id: string,
    operation: () => Promise<unknown>,
    onSuccess?: () => void,
    onFailure?: (error: unknown) => void,
  ): void {
    this.waiting = this.waiting.filter((m) => m.id !== id);
    this.waiting.push({ id, operation, onSuccess, onFailure });
    this.publish(this.state.processing);
    if (!this.running) void this.processNext();
  }

  async processNext(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      for (let next = this.waiting.shift(); next; next = this.waiting.shift()) {
        this.publish(next.id);
        try {
          await next.operation();
          next.onSuccess?.();
        } catch (error) {
          next.onFailure?.(error);
        }
      }
    } finally {
      this.running = false;
      this.publish(null);
    }
  }

  // Moves still waiting are forgotten; the one that runs finishes.
  clear(): void {
    this.waiting = [];
    this.publish(this.state.processing);
  }

  private publish(processing: string | null): void {
    const queued = this.waiting.map((m) => m.id);
    const same =
      processing === this.state.processing &&
      queued.length === this.state.queued.length &&
      queued.every((id, i) => id === this.state.queued[i]);
    if (same) return;
    this.state = processing === null && queued.length === 0 ? IDLE : { processing, queued };
    for (const listener of this.listeners) listener();
  }
}
