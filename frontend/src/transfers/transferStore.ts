// The window's copy of the core's transfer queue, and the snapshot the views read.
import type { CoreError } from "../ipc/errors";
import type { TransferEvent, TransferState, TransferView } from "../ipc/types";

export interface TransferConflict {
  target: string;
  existingSize: number | null;
  existingModified: number | null;
}

export interface TransferRow extends TransferView {
  bytesPerSec: number;
  etaSecs: number | null;
  conflict: TransferConflict | null;
  pausedProgressAt: number | null;
  pausing: boolean;
}

/** Insertion-ordered; a row set again under its id keeps its place. */
export type TransferStore = Map<string, TransferRow>;

export interface TransferAggregate {
  activeCount: number;
  attentionCount: number;
  finishedCount: number;
  runningCount: number;
  failedCount: number;
  totalCount: number;
  clearableCount: number;
  bytesDone: number;
  bytesPerSec: number;
  bytesTotal: number | null;
  etaSecs: number | null;
  fraction: number | null;
}

export interface TransferSnapshot {
  attention: TransferRow[];
  active: TransferRow[];
  finished: TransferRow[];
  aggregate: TransferAggregate;
  remapped: TransferRow[];
  pendingConflict: TransferRow | null;
  nextRefreshAt: number | null;
}

/** How long a paused transfer reads "Pausing…" after its last observed progress. */
export const pausingWindowMs = 1200;

const activeStates: ReadonlySet<TransferState> = new Set(["Queued", "Running", "Paused", "NeedsDecision", "Retrying"]);
const finishedStates: ReadonlySet<TransferState> = new Set(["Completed", "Skipped", "Failed", "Cancelled"]);
const attentionStates: ReadonlySet<TransferState> = new Set(["NeedsDecision", "Failed"]);

export const isActiveState = (state: TransferState) => activeStates.has(state);
export const isFinishedState = (state: TransferState) => finishedStates.has(state);
export const isAttentionState = (state: TransferState) => attentionStates.has(state);

export function transferRow(view: TransferView): TransferRow {
  return { ...view, bytesPerSec: 0, etaSecs: null, conflict: null, pausedProgressAt: null, pausing: false };
}

export function createTransferStore(): TransferStore {
  return new Map();
}

/** Puts the subscription's answer in; rows it names are replaced where they stand. */
export function loadTransfers(store: TransferStore, views: readonly TransferView[]): void {
  for (const view of views) store.set(view.transferId, transferRow(view));
}

export function applyTransferEvent(store: TransferStore, event: TransferEvent, now: number): void {
  switch (event.event) {
    case "Added":
      store.set(event.transfer.transferId, transferRow(event.transfer));
      return;
    case "Removed":
      store.delete(event.transferId);
      return;
    default:
      break;
  }
  const row = store.get(event.transferId);
  if (!row) return;
  switch (event.event) {
    case "Progress": {
      const next: TransferRow = { ...row, bytesDone: event.bytesDone, bytesTotal: event.bytesTotal };
      if (row.state === "Paused" && event.bytesDone > row.bytesDone) next.pausedProgressAt = now;
      const running = row.state === "Running";
      next.bytesPerSec = running ? event.bytesPerSec : 0;
      next.etaSecs = running ? event.etaSecs : null;
      store.set(row.transferId, next);
      return;
    }
    case "StateChanged": {
      const next: TransferRow = {
        ...row,
        state: event.state,
        error: (event.error ?? null) as CoreError | null,
        failedAt: (event.failedAt ?? null) as TransferRow["failedAt"],
        verification: (event.verification ?? null) as TransferRow["verification"],
        moveRefusal: event.moveRefusal ?? null,
        pausedProgressAt: event.state === "Paused" && row.state === "Running" ? now : null,
      };
      if (event.state !== "Running") {
        next.bytesPerSec = 0;
        next.etaSecs = null;
      }
      if (event.state !== "NeedsDecision") next.conflict = null;
      store.set(row.transferId, next);
      return;
    }
    case "ConflictDetected":
      store.set(row.transferId, {
        ...row,
        conflict: { target: event.target, existingSize: event.existingSize, existingModified: event.existingModified },
      });
      return;
    case "KeyRemapped":
      store.set(row.transferId, { ...row, remappedLocalName: event.localName });
      return;
  }
}

export function transferSnapshot(store: TransferStore, now: number): TransferSnapshot {
  const attention: TransferRow[] = [];
  const active: TransferRow[] = [];
  const finished: TransferRow[] = [];
  const remapped: TransferRow[] = [];
  const remappedSeen = new Set<string>();
  let pendingConflict: TransferRow | null = null;
  let nextRefreshAt: number | null = null;
  const sums = { active: 0, running: 0, failed: 0, clearable: 0, done: 0, rate: 0 };
  let total: number | null = 0;

  for (const stored of store.values()) {
    const row: TransferRow = { ...stored, pausing: false };
    if (row.state === "Paused" && row.pausedProgressAt != null) {
      const ends = row.pausedProgressAt + pausingWindowMs;
      if (ends > now) {
        row.pausing = true;
        nextRefreshAt = nextRefreshAt == null ? ends : Math.min(nextRefreshAt, ends);
      }
    }
    if (isAttentionState(row.state)) attention.push(row);
    else if (isActiveState(row.state)) active.push(row);
    else finished.push(row);

    if (isActiveState(row.state)) {
      sums.active++;
      sums.done += row.bytesDone;
      sums.rate += row.bytesPerSec;
      total = total == null || row.bytesTotal == null ? null : total + row.bytesTotal;
    } else {
      sums.clearable++;
    }
    if (row.state === "Running") sums.running++;
    if (row.state === "Failed") sums.failed++;
    if (row.state === "NeedsDecision" && (pendingConflict == null || row.createdAt < pendingConflict.createdAt)) {
      pendingConflict = row;
    }
    if (row.remappedLocalName != null) {
      const id = JSON.stringify([row.accountContextId, row.bucket, row.key, row.localPath]);
      if (!remappedSeen.has(id)) {
        remappedSeen.add(id);
        remapped.push(row);
      }
    }
  }
  finished.reverse();

  let etaSecs: number | null = null;
  let fraction: number | null = null;
  if (total != null) {
    const remaining = Math.max(0, total - sums.done);
    if (sums.rate > 0) etaSecs = remaining / sums.rate;
    if (total > 0) fraction = Math.min(1, sums.done / total);
  }
  return {
    attention,
    active,
    finished,
    aggregate: {
      activeCount: sums.active,
      attentionCount: attention.length,
      finishedCount: finished.length,
      runningCount: sums.running,
      failedCount: sums.failed,
      totalCount: store.size,
      clearableCount: sums.clearable,
      bytesDone: sums.done,
      bytesPerSec: sums.rate,
      bytesTotal: total,
      etaSecs,
      fraction,
    },
    remapped,
    pendingConflict,
    nextRefreshAt,
  };
}

export const emptyTransferSnapshot: TransferSnapshot = transferSnapshot(createTransferStore(), 0);
