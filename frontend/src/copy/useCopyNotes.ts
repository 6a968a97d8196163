// A queued copy's or move's note says what is happening only while it happens: once every one
// of its transfers has ended, a copy's note turns into what came of it and a move's ends (the
// transfers panel sums up a move).
import { useCallback, useEffect, useRef, useState } from "react";
import { formatCount } from "../format";
import type { TransferView } from "../ipc/types";
import { isFinishedState, type TransferRow, type TransferSnapshot } from "../transfers/transferStore";

export interface PendingNote {
  paneId: "a" | "b";
  note: string;
  ids: string[];
  copy: boolean;
  destinationLabel: string;
  seen: Set<string>;
}

export interface SettledNote {
  paneId: "a" | "b";
  from: string;
  to: string;
}

export function copyResultNote(completed: number, total: number, destinationLabel: string): string {
  if (completed === total) return `Copied ${formatCount(total, "object")} to ${destinationLabel}.`;
  return `Copied ${completed.toLocaleString()} of ${formatCount(total, "object")} to ${destinationLabel}. The others are in Transfers.`;
}

/** The notes whose transfers have all ended (or left the queue) by this snapshot, and the rest. */
export function settleNotes(pending: readonly PendingNote[], snapshot: TransferSnapshot): { still: PendingNote[]; settled: SettledNote[] } {
  const rows = new Map<string, TransferRow>();
  for (const row of [...snapshot.attention, ...snapshot.active, ...snapshot.finished]) rows.set(row.transferId, row);
  const still: PendingNote[] = [];
  const settled: SettledNote[] = [];
  for (const p of pending) {
    let running = false;
    let completed = 0;
    for (const id of p.ids) {
      const row = rows.get(id);
      if (row) p.seen.add(id);
      if (row ? !isFinishedState(row.state) : !p.seen.has(id)) running = true;
      else if (row?.state === "Completed") completed++;
    }
    if (running) still.push(p);
    else settled.push({ paneId: p.paneId, from: p.note, to: p.copy ? copyResultNote(completed, p.ids.length, p.destinationLabel) : "" });
  }
  return { still, settled };
}

export function useCopyNotes(snapshot: TransferSnapshot, loading: boolean, onSettled: (note: SettledNote) => void) {
  const pending = useRef<PendingNote[]>([]);
  const [tracked, setTracked] = useState(0);
  const latest = useRef(onSettled);
  latest.current = onSettled;

  const track = useCallback((paneId: "a" | "b", note: string, transfers: readonly TransferView[], destinationLabel: string) => {
    if (transfers.length === 0) return;
    const copy = transfers.every((t) => t.direction === "Copy");
    pending.current.push({ paneId, note, ids: transfers.map((t) => t.transferId), copy, destinationLabel, seen: new Set() });
    setTracked((n) => n + 1);
  }, []);

  useEffect(() => {
    if (loading || pending.current.length === 0) return;
    const { still, settled } = settleNotes(pending.current, snapshot);
    pending.current = still;
    for (const note of settled) latest.current(note);
  }, [snapshot, loading, tracked]);

  return track;
}
