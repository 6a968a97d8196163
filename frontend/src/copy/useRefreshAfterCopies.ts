// Reloads the folders that finished uploads, copies and moves wrote to or took from, batched.
import { useEffect, useRef } from "react";
import { isFinishedState, type TransferRow, type TransferSnapshot } from "../transfers/transferStore";

export const refreshBatchMs = 400;
/** While transfers keep finishing, the folders are listed again at most this often, and never later. */
export const refreshEveryMs = 1000;

export interface RefreshScope {
  accountContextId: string;
  bucket: string;
  prefix: string;
}

/** Every folder holding the key, from its own up to the bucket root. */
export function foldersOf(accountContextId: string, bucket: string, key: string): RefreshScope[] {
  const out: RefreshScope[] = [];
  let end = key.lastIndexOf("/");
  while (end >= 0) {
    out.push({ accountContextId, bucket, prefix: key.slice(0, end + 1) });
    end = key.lastIndexOf("/", end - 1);
  }
  out.push({ accountContextId, bucket, prefix: "" });
  return out;
}

/** The folders a newly finished upload, copy or move changed. */
export function scopesToRefresh(row: TransferRow): RefreshScope[] {
  const completed = row.state === "Completed";
  if (row.direction === "Upload") return completed ? foldersOf(row.accountContextId, row.bucket, row.key) : [];
  const movedPastCopy = row.direction === "Move" && row.failedAt != null && row.failedAt !== "Copy";
  if (!completed && !movedPastCopy) return [];
  const out: RefreshScope[] = [];
  if (row.destination) out.push(...foldersOf(row.destination.accountContextId, row.destination.bucket, row.destination.key));
  if (completed && row.direction === "Move") out.push(...foldersOf(row.accountContextId, row.bucket, row.key));
  return out;
}

export function useRefreshAfterCopies(snapshot: TransferSnapshot, loading: boolean, onSettled: (scopes: RefreshScope[]) => void) {
  const seen = useRef(new Set<string>());
  const firstPass = useRef(true);
  const pending = useRef(new Map<string, RefreshScope>());
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // When the oldest pending scope was added and when the folders were last handed over.
  const pendingSince = useRef<number | null>(null);
  const lastFlush = useRef(-Infinity);
  const latest = useRef(onSettled);
  latest.current = onSettled;

  useEffect(() => {
    if (loading) return;
    const first = firstPass.current;
    firstPass.current = false;
    let added = false;
    for (const row of [...snapshot.attention, ...snapshot.active, ...snapshot.finished]) {
      if (row.direction === "Download" || !isFinishedState(row.state)) continue;
      if (seen.current.has(row.transferId)) continue;
      seen.current.add(row.transferId);
      if (first) continue;
      for (const scope of scopesToRefresh(row)) {
        pending.current.set(JSON.stringify([scope.accountContextId, scope.bucket, scope.prefix]), scope);
        added = true;
      }
    }
    if (!added) return;
    // 400 ms after the last addition, but no later than a second after the first, and never
    // sooner than a second after the last refresh.
    const now = Date.now();
    pendingSince.current ??= now;
    const due = Math.max(Math.min(now + refreshBatchMs, pendingSince.current + refreshEveryMs), lastFlush.current + refreshEveryMs);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      pendingSince.current = null;
      lastFlush.current = Date.now();
      const scopes = [...pending.current.values()];
      pending.current.clear();
      latest.current(scopes);
    }, Math.max(0, due - now));
  }, [snapshot, loading]);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
}
