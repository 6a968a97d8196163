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
  /** A cancel was sent and the row has not ended yet. */
  cancelling?: boolean;
}

/**
 * Insertion-ordered; a row set again under its id keeps its place. It notes which rows changed
 * since the last snapshot, so a snapshot costs what changed rather than the whole queue.
 */
export class TransferStore extends Map<string, TransferRow> {
  /** Ids set or deleted since the last snapshot. */
  readonly changed = new Set<string>();
  /** Each row's place in insertion order. */
  readonly places = new Map<string, number>();
  nextPlace = 0;
  cache: SnapshotCache | null = null;

  override set(id: string, row: TransferRow): this {
    if (!this.places.has(id)) this.places.set(id, this.nextPlace++);
    // Before the first snapshot every row is new to it anyway.
    if (this.cache) this.changed.add(id);
    return super.set(id, row);
  }

  override delete(id: string): boolean {
    if (!super.delete(id)) return false;
    this.places.delete(id);
    if (this.cache) this.changed.add(id);
    return true;
  }

  override clear(): void {
    if (this.cache) for (const id of this.keys()) this.changed.add(id);
    this.places.clear();
    super.clear();
  }
}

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
  return new TransferStore();
}

/** Marks a row whose cancel was sent (or unmarks it when the cancel was refused); an ended row keeps its end. */
export function markCancelling(store: TransferStore, transferId: string, on: boolean): void {
  const row = store.get(transferId);
  if (!row || (on && !isActiveState(row.state)) || (row.cancelling ?? false) === on) return;
  store.set(transferId, { ...row, cancelling: on });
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
    case "Retargeted": {
      // Keep both: the row names where the object or file really goes; its progress is its own.
      const row = store.get(event.transfer.transferId);
      if (!row) return;
      const { key, localPath, remappedLocalName, destination } = event.transfer;
      store.set(row.transferId, { ...row, key, localPath, remappedLocalName, destination });
      return;
    }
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
        cancelling: (row.cancelling ?? false) && isActiveState(event.state),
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

type Section = "attention" | "active" | "finished";

interface Shown {
  row: TransferRow;
  section: Section;
  place: number;
}

interface Sums {
  active: number;
  running: number;
  failed: number;
  clearable: number;
  done: number;
  rate: number;
  total: number;
  /** Active rows whose size is unknown: while any is, so is the total. */
  unknownTotals: number;
}

/** The last snapshot and what it was made of, kept by the store between snapshots. */
interface SnapshotCache {
  shown: Map<string, Shown>;
  /** By place: attention and active oldest first, finished newest first. */
  sections: Record<Section, TransferRow[]>;
  sums: Sums;
  waiting: Set<string>;
  remappedIds: Set<string>;
  /** Paused rows still inside their "Pausing…" window when last looked at. */
  pausingIds: Set<string>;
  remapped: TransferRow[];
  pendingConflict: TransferRow | null;
  snapshot: TransferSnapshot | null;
}

/** Past this share of the store changed at once, building afresh is cheaper than patching. */
const rebuildShare = 0.25;

function sectionOf(state: TransferState): Section {
  if (isAttentionState(state)) return "attention";
  return isActiveState(state) ? "active" : "finished";
}

function pausingEnds(row: TransferRow, now: number): number | null {
  if (row.state !== "Paused" || row.pausedProgressAt == null) return null;
  const ends = row.pausedProgressAt + pausingWindowMs;
  return ends > now ? ends : null;
}

function count(sums: Sums, row: TransferRow, sign: 1 | -1): void {
  if (isActiveState(row.state)) {
    sums.active += sign;
    sums.done += sign * row.bytesDone;
    sums.rate += sign * row.bytesPerSec;
    if (row.bytesTotal == null) sums.unknownTotals += sign;
    else sums.total += sign * row.bytesTotal;
  } else {
    sums.clearable += sign;
  }
  if (row.state === "Running") sums.running += sign;
  if (row.state === "Failed") sums.failed += sign;
}

/** Notes the row in the small sets a snapshot reads whole. */
function note(cache: SnapshotCache, id: string, row: TransferRow): void {
  if (row.state === "NeedsDecision") cache.waiting.add(id);
  if (row.remappedLocalName != null) cache.remappedIds.add(id);
  if (row.pausing) cache.pausingIds.add(id);
}

function mark(cache: SnapshotCache, id: string, row: TransferRow): void {
  forget(cache, id);
  note(cache, id, row);
}

function forget(cache: SnapshotCache, id: string): void {
  cache.waiting.delete(id);
  cache.remappedIds.delete(id);
  cache.pausingIds.delete(id);
}

function emptyCache(): SnapshotCache {
  return {
    shown: new Map(),
    sections: { attention: [], active: [], finished: [] },
    sums: { active: 0, running: 0, failed: 0, clearable: 0, done: 0, rate: 0, total: 0, unknownTotals: 0 },
    waiting: new Set(),
    remappedIds: new Set(),
    pausingIds: new Set(),
    remapped: [],
    pendingConflict: null,
    snapshot: null,
  };
}

/** Where a row of `place` goes in a section kept by place (finished: newest first). */
function slot(rows: readonly TransferRow[], places: ReadonlyMap<string, Shown>, section: Section, place: number): number {
  const before = (row: TransferRow) => {
    const other = places.get(row.transferId)!.place;
    return section === "finished" ? other > place : other < place;
  };
  let lo = 0;
  let hi = rows.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (before(rows[mid])) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function fresh(store: TransferStore, now: number): SnapshotCache {
  const cache = emptyCache();
  for (const [id, stored] of store) {
    const row: TransferRow = { ...stored, pausing: pausingEnds(stored, now) != null };
    const section = sectionOf(row.state);
    cache.shown.set(id, { row, section, place: store.places.get(id)! });
    cache.sections[section].push(row);
    count(cache.sums, row, 1);
    note(cache, id, row);
  }
  cache.sections.finished.reverse();
  return cache;
}

function byPlace(cache: SnapshotCache, ids: Iterable<string>): Shown[] {
  return [...ids].map((id) => cache.shown.get(id)!).sort((a, b) => a.place - b.place);
}

function remappedRows(cache: SnapshotCache): TransferRow[] {
  const seen = new Set<string>();
  const out: TransferRow[] = [];
  for (const { row } of byPlace(cache, cache.remappedIds)) {
    const id = JSON.stringify([row.accountContextId, row.bucket, row.key, row.localPath]);
    if (seen.has(id)) continue;
    seen.add(id);
    out.push(row);
  }
  return out;
}

function oldestWaiting(cache: SnapshotCache): TransferRow | null {
  let pending: TransferRow | null = null;
  for (const { row } of byPlace(cache, cache.waiting)) if (pending == null || row.createdAt < pending.createdAt) pending = row;
  return pending;
}

/** Brings the cache up to the store, touching only the rows that changed. */
function patch(store: TransferStore, cache: SnapshotCache, now: number): void {
  const copied = new Set<Section>();
  const section = (name: Section) => {
    if (!copied.has(name)) {
      cache.sections[name] = cache.sections[name].slice();
      copied.add(name);
    }
    return cache.sections[name];
  };
  for (const id of store.changed) {
    const old = cache.shown.get(id);
    const stored = store.get(id);
    if (old && stored && sectionOf(stored.state) === old.section && store.places.get(id) === old.place) {
      // Progress and most changes of state keep the row where it is.
      count(cache.sums, old.row, -1);
      const row: TransferRow = { ...stored, pausing: pausingEnds(stored, now) != null };
      const rows = section(old.section);
      rows[slot(rows, cache.shown, old.section, old.place)] = row;
      cache.shown.set(id, { ...old, row });
      count(cache.sums, row, 1);
      mark(cache, id, row);
      continue;
    }
    if (old) {
      count(cache.sums, old.row, -1);
      const rows = section(old.section);
      rows.splice(slot(rows, cache.shown, old.section, old.place), 1);
      cache.shown.delete(id);
      forget(cache, id);
    }
    if (!stored) continue;
    const row: TransferRow = { ...stored, pausing: pausingEnds(stored, now) != null };
    const shown: Shown = { row, section: sectionOf(row.state), place: store.places.get(id)! };
    const rows = section(shown.section);
    rows.splice(slot(rows, cache.shown, shown.section, shown.place), 0, row);
    cache.shown.set(id, shown);
    count(cache.sums, row, 1);
    mark(cache, id, row);
  }
}

export function transferSnapshot(store: TransferStore, now: number): TransferSnapshot {
  // A "Pausing…" window that ends changes its row without an event.
  if (store.cache) {
    for (const id of store.cache.pausingIds) {
      const stored = store.get(id);
      if (stored && pausingEnds(stored, now) == null) store.changed.add(id);
    }
  }
  if (store.cache?.snapshot && store.changed.size === 0) return store.cache.snapshot;

  let cache = store.cache;
  let touched = true;
  if (cache == null || store.changed.size > store.size * rebuildShare) {
    cache = fresh(store, now);
  } else {
    touched = false;
    for (const id of store.changed) if (cache.remappedIds.has(id) || cache.waiting.has(id)) touched = true;
    patch(store, cache, now);
    for (const id of store.changed) if (cache.remappedIds.has(id) || cache.waiting.has(id)) touched = true;
  }
  store.changed.clear();
  store.cache = cache;
  if (touched) {
    cache.remapped = remappedRows(cache);
    cache.pendingConflict = oldestWaiting(cache);
  }

  let nextRefreshAt: number | null = null;
  for (const id of cache.pausingIds) {
    const ends = pausingEnds(cache.shown.get(id)!.row, now)!;
    nextRefreshAt = nextRefreshAt == null ? ends : Math.min(nextRefreshAt, ends);
  }
  const { sums, sections } = cache;
  const total = sums.unknownTotals > 0 ? null : sums.total;
  let etaSecs: number | null = null;
  let fraction: number | null = null;
  if (total != null) {
    const remaining = Math.max(0, total - sums.done);
    if (sums.rate > 0) etaSecs = remaining / sums.rate;
    if (total > 0) fraction = Math.min(1, sums.done / total);
  }
  cache.snapshot = {
    attention: sections.attention,
    active: sections.active,
    finished: sections.finished,
    aggregate: {
      activeCount: sums.active,
      attentionCount: sections.attention.length,
      finishedCount: sections.finished.length,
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
    remapped: cache.remapped,
    pendingConflict: cache.pendingConflict,
    nextRefreshAt,
  };
  return cache.snapshot;
}

export const emptyTransferSnapshot: TransferSnapshot = transferSnapshot(createTransferStore(), 0);
