// What the window's one sync subscription knows: each job's latest status and who listens for
// its log. The sync view attaches to it while shown; the subscription outlives the view.
import type { CoreError } from "../ipc/errors";
import type { SyncEvent, SyncJobStatus, SyncLogEntry } from "../ipc/types";

export type LogListener = (entry: SyncLogEntry) => void;

export class SyncHub {
  private readonly statuses = new Map<string, SyncJobStatus>();
  // Jobs whose status is newer than the subscription's first answer can be.
  private readonly fresh = new Set<string>();
  private readonly statusListeners = new Set<() => void>();
  private readonly logListeners = new Map<string, Set<LogListener>>();
  private failure: CoreError | null = null;
  private answered = false;

  status(jobId: string): SyncJobStatus | undefined {
    return this.statuses.get(jobId);
  }

  get error(): CoreError | null {
    return this.failure;
  }

  /** A status from a request's reply. */
  setStatus(status: SyncJobStatus): void {
    this.statuses.set(status.jobId, status);
    if (!this.answered) this.fresh.add(status.jobId);
  }

  forget(jobId: string): void {
    this.statuses.delete(jobId);
    this.fresh.delete(jobId);
  }

  event(event: SyncEvent): void {
    if (event.event === "StatusChanged") {
      this.setStatus(event.status);
      this.notify();
    } else if (event.event === "LogAppended") {
      for (const listener of this.logListeners.get(event.jobId) ?? []) listener(event.entry);
    }
  }

  /** The subscription's first answer: the statuses as they were when it was made. */
  answer(statuses: readonly SyncJobStatus[]): void {
    for (const status of statuses) if (!this.fresh.has(status.jobId)) this.statuses.set(status.jobId, status);
    this.answered = true;
    this.fresh.clear();
    this.notify();
  }

  failed(error: CoreError): void {
    this.failure = error;
    this.notify();
  }

  onStatus(listener: () => void): () => void {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  }

  onLogAppended(jobId: string, listener: LogListener): () => void {
    let set = this.logListeners.get(jobId);
    if (!set) this.logListeners.set(jobId, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0 && this.logListeners.get(jobId) === set) this.logListeners.delete(jobId);
    };
  }

  private notify(): void {
    for (const listener of [...this.statusListeners]) listener();
  }
}
