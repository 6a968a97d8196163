// One job's log, newest first: paged from the core 100 entries at a time, with the entries that
// arrive live added in front, rendered at most ten times a second.
import { useCallback, useEffect, useRef, useState } from "react";
import * as ipc from "../ipc/commands";
import { toCoreError, type CoreError } from "../ipc/errors";
import type { SyncLogEntry } from "../ipc/types";
import { createRenderThrottle, type RenderThrottle } from "./renderThrottle";
import type { LogListener } from "./syncHub";

export const logPageSize = 100;

export interface SyncLog {
  entries: SyncLogEntry[];
  loading: boolean;
  loadingOlder: boolean;
  exhausted: boolean;
  error: CoreError | null;
  loadOlder(): void;
  reload(): void;
}

interface Held {
  generation: number;
  entries: SyncLogEntry[];
  // Live entries not yet merged into `entries`: a busy job sends thousands a second, so they are
  // merged once per render instead of copying the whole log for each.
  arrived: SyncLogEntry[];
  seen: Set<number>;
  inFlight: boolean;
  exhausted: boolean;
}

const byNewest = (a: SyncLogEntry, b: SyncLogEntry) => b.seq - a.seq;
const emptyHeld = (generation: number): Held => ({ generation, entries: [], arrived: [], seen: new Set(), inFlight: false, exhausted: false });

function mergeArrived(h: Held): void {
  if (h.arrived.length === 0) return;
  const added = h.arrived.sort(byNewest);
  h.arrived = [];
  const inOrder = h.entries.length === 0 || added[added.length - 1].seq > h.entries[0].seq;
  h.entries = inOrder ? [...added, ...h.entries] : [...added, ...h.entries].sort(byNewest);
}

export function useSyncLog(input: {
  jobId: string | null;
  onLogAppended(jobId: string, listener: LogListener): () => void;
}): SyncLog {
  const { jobId, onLogAppended } = input;
  const [entries, setEntries] = useState<SyncLogEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [exhausted, setExhausted] = useState(false);
  const [error, setError] = useState<CoreError | null>(null);
  const held = useRef<Held>(emptyHeld(0));
  const live = useRef(false);
  const throttle = useRef<RenderThrottle | null>(null);
  const [reloads, setReloads] = useState(0);
  const jobIdRef = useRef(jobId);
  jobIdRef.current = jobId;
  // The registration is read when the job changes; a new function alone starts nothing.
  const register = useRef(onLogAppended);
  register.current = onLogAppended;

  const page = useCallback((older: boolean) => {
    const h = held.current;
    if (!live.current || jobIdRef.current === null || h.inFlight) return;
    mergeArrived(h);
    if (older && (h.exhausted || h.entries.length === 0)) return;
    const generation = h.generation;
    const beforeSeq = older ? h.entries[h.entries.length - 1].seq : null;
    h.inFlight = true;
    if (older) setLoadingOlder(true);
    const current = () => live.current && held.current.generation === generation;
    ipc.syncLogGet({ jobId: jobIdRef.current, beforeSeq, limit: logPageSize }).then(
      (got) => {
        if (!current()) return;
        const fresh = got.filter((e) => !h.seen.has(e.seq));
        for (const e of fresh) h.seen.add(e.seq);
        mergeArrived(h);
        h.entries = [...h.entries, ...fresh].sort(byNewest);
        h.exhausted = got.length < logPageSize;
        setExhausted(h.exhausted);
        setError(null);
        throttle.current?.now();
      },
      (err: unknown) => current() && setError(toCoreError(err)),
    ).finally(() => {
      if (!current()) return;
      h.inFlight = false;
      setLoading(false);
      setLoadingOlder(false);
    });
  }, []);
  useEffect(() => {
    live.current = true;
    const t = createRenderThrottle(() => {
      if (!live.current) return;
      mergeArrived(held.current);
      setEntries(held.current.entries);
    });
    throttle.current = t;
    // A new generation: whatever the last job's requests bring back is ignored.
    const h = emptyHeld(held.current.generation + 1);
    held.current = h;
    setEntries([]);
    setExhausted(false);
    setError(null);
    setLoadingOlder(false);
    setLoading(jobId !== null);
    if (jobId === null) return () => {
      live.current = false;
      t.cancel();
    };
    const stop = register.current(jobId, (entry) => {
      if (h.seen.has(entry.seq)) return;
      h.seen.add(entry.seq);
      h.arrived.push(entry);
      t.ask();
    });
    page(false);
    return () => {
      live.current = false;
      stop();
      t.cancel();
    };
  }, [jobId, page, reloads]);

  const loadOlder = useCallback(() => page(true), [page]);
  const reload = useCallback(() => setReloads((n) => n + 1), []);
  return { entries, loading, loadingOlder, exhausted, error, loadOlder, reload };
}
