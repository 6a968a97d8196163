// Groups the moves queued together, and sums up their outcome once every one has settled.
import { useCallback, useEffect, useRef, useState } from "react";
import type { TransferView } from "../ipc/types";
import { countMoveOutcomes, sourceChangeAsserted } from "../transfers/moveOutcomes";
import type { MoveResult } from "../transfers/TransferNotices";
import { isFinishedState, type TransferRow, type TransferSnapshot } from "../transfers/transferStore";

interface OpenBatch {
  batchId: string;
  ids: string[];
  destinationLabel: string;
  seen: Set<string>;
  outcomes: Map<string, TransferRow>;
}

export interface MoveBatches {
  results: MoveResult[];
  track(transfers: readonly TransferView[], destinationLabel: string): void;
  dismiss(batchId: string): void;
}

/** Applies one snapshot to the open batches; returns the results of the batches it closed. */
export function settleMoveBatches(open: OpenBatch[], snapshot: TransferSnapshot): { open: OpenBatch[]; closed: MoveResult[] } {
  const rows = new Map<string, TransferRow>();
  for (const row of [...snapshot.attention, ...snapshot.active, ...snapshot.finished]) rows.set(row.transferId, row);
  const still: OpenBatch[] = [];
  const closed: MoveResult[] = [];
  for (const batch of open) {
    let pending = false;
    for (const id of batch.ids) {
      const row = rows.get(id);
      if (row) {
        batch.seen.add(id);
        if (isFinishedState(row.state)) batch.outcomes.set(id, row);
        else pending = true;
      } else if (!batch.seen.has(id)) {
        pending = true;
      }
    }
    if (pending) {
      still.push(batch);
      continue;
    }
    const finished = [...batch.outcomes.values()];
    if (finished.length === 0) continue;
    closed.push({
      batchId: batch.batchId,
      transferIds: [...batch.ids],
      counts: countMoveOutcomes(finished),
      sourceChangeAsserted: sourceChangeAsserted(finished),
      destinationLabel: batch.destinationLabel,
    });
  }
  return { open: still, closed };
}

export function useMoveBatches(snapshot: TransferSnapshot, loading: boolean): MoveBatches {
  const [results, setResults] = useState<MoveResult[]>([]);
  const open = useRef<OpenBatch[]>([]);
  const counter = useRef(0);
  const [tracked, setTracked] = useState(0);

  const track = useCallback((transfers: readonly TransferView[], destinationLabel: string) => {
    const ids = transfers.filter((t) => t.direction === "Move").map((t) => t.transferId);
    if (ids.length === 0) return;
    counter.current++;
    open.current.push({ batchId: `move-batch-${counter.current}`, ids, destinationLabel, seen: new Set(), outcomes: new Map() });
    setTracked((n) => n + 1);
  }, []);

  useEffect(() => {
    if (loading || open.current.length === 0) return;
    const { open: still, closed } = settleMoveBatches(open.current, snapshot);
    open.current = still;
    if (closed.length > 0) setResults((old) => [...old, ...closed]);
  }, [snapshot, loading, tracked]);

  const dismiss = useCallback((batchId: string) => setResults((old) => old.filter((r) => r.batchId !== batchId)), []);
  return { results, track, dismiss };
}
