// The window's one subscription to the transfer queue, published at most ten times a second.
import { useCallback, useEffect, useRef, useState } from "react";
import * as ipc from "../ipc/commands";
import { createRenderThrottle, renderIntervalMs } from "../sync/renderThrottle";
import { toCoreError, type CoreError } from "../ipc/errors";
import type { TransferView } from "../ipc/types";
import {
  applyTransferEvent,
  createTransferStore,
  emptyTransferSnapshot,
  loadTransfers,
  markCancelling,
  transferSnapshot,
  type TransferSnapshot,
} from "./transferStore";
import type { ResolveConflictInput, TransferAction } from "./transferTypes";

export const snapshotIntervalMs = renderIntervalMs;

export interface TransferQueue {
  snapshot: TransferSnapshot;
  error: CoreError | null;
  loading: boolean;
  actionError: CoreError | null;
  dismissActionError(): void;
  act(action: TransferAction, transferId: string): Promise<void>;
  resolveConflict(request: ResolveConflictInput): Promise<void>;
  clearFinished(): Promise<void>;
}

const actionCommands: Record<TransferAction, (request: { transferId: string }) => Promise<null>> = {
  pause: ipc.transfersPause,
  resume: ipc.transfersResume,
  cancel: ipc.transfersCancel,
  retry: ipc.transfersRetry,
};

export const overwriteNeedsConfirmation: CoreError = {
  kind: "InvalidInput",
  field: "overwriteConfirmed",
  message: "Overwriting needs an explicit confirmation first.",
};
export const overwriteNeedsConfirmedSet: CoreError = {
  kind: "InvalidInput",
  field: "transferIds",
  message: "An overwrite applied to more than one transfer needs the confirmed set.",
};

/** The local refusal of a resolve request, or null when it may be sent. */
export function resolveRefusal(request: ResolveConflictInput): CoreError | null {
  if (request.decision !== "Overwrite") return null;
  if (!request.overwriteConfirmed) return overwriteNeedsConfirmation;
  if (request.applyToAll && (!request.transferIds || request.transferIds.length === 0)) return overwriteNeedsConfirmedSet;
  return null;
}

export function useTransferQueue(): TransferQueue {
  const [snapshot, setSnapshot] = useState<TransferSnapshot>(emptyTransferSnapshot);
  const [error, setError] = useState<CoreError | null>(null);
  const [loading, setLoading] = useState(true);
  const [actionError, setActionError] = useState<CoreError | null>(null);
  const mounted = useRef(false);
  // Marks a row as cancelling (or not) and shows it at once.
  const markRef = useRef<((transferId: string, on: boolean) => void) | null>(null);

  useEffect(() => {
    mounted.current = true;
    const store = createTransferStore();
    let live = true;
    let pausing: ReturnType<typeof setTimeout> | null = null;

    const throttle = createRenderThrottle(() => {
      if (!live) return;
      if (pausing !== null) clearTimeout(pausing);
      pausing = null;
      const now = Date.now();
      const next = transferSnapshot(store, now);
      setSnapshot(next);
      if (next.nextRefreshAt != null) pausing = setTimeout(refresh, Math.max(0, next.nextRefreshAt - now));
    }, snapshotIntervalMs);
    const refresh = throttle.now;
    const askRefresh = throttle.ask;
    markRef.current = (transferId, on) => {
      markCancelling(store, transferId, on);
      refresh();
    };

    // Deferred a turn, so a mount that is undone at once (React's strict mode) never subscribes:
    // the core keeps a channel until a send on it fails, so each subscription would live on.
    const start = setTimeout(() => {
      ipc
        .transfersSubscribe((event) => {
          if (!live) return;
          applyTransferEvent(store, event, Date.now());
          askRefresh();
        })
        .then(
          (views: TransferView[]) => {
            if (!live) return;
            loadTransfers(store, views);
            setLoading(false);
            refresh();
          },
          (err: unknown) => {
            if (!live) return;
            setLoading(false);
            setError(toCoreError(err));
          },
        );
    }, 0);

    return () => {
      live = false;
      mounted.current = false;
      markRef.current = null;
      clearTimeout(start);
      throttle.cancel();
      if (pausing !== null) clearTimeout(pausing);
    };
  }, []);

  const settle = useCallback(async (send: () => Promise<unknown>) => {
    try {
      await send();
      if (mounted.current) setActionError(null);
      return true;
    } catch (err) {
      if (mounted.current) setActionError(toCoreError(err));
      return false;
    }
  }, []);

  // A cancel can take a moment (a request the server holds is cut off first): the row says so meanwhile.
  const act = useCallback(
    async (action: TransferAction, transferId: string) => {
      if (action === "cancel") markRef.current?.(transferId, true);
      const sent = await settle(() => actionCommands[action]({ transferId }));
      if (!sent && action === "cancel") markRef.current?.(transferId, false);
    },
    [settle],
  );
  const resolveConflict = useCallback(
    async (request: ResolveConflictInput) => {
      const refusal = resolveRefusal(request);
      if (refusal) {
        setActionError(refusal);
        return;
      }
      const { transferId, decision, applyToAll, transferIds, overwriteConfirmed } = request;
      await settle(() =>
        ipc.transfersResolveConflict(
          transferIds === undefined
            ? { transferId, decision, applyToAll, overwriteConfirmed }
            : { transferId, decision, applyToAll, transferIds, overwriteConfirmed },
        ),
      );
    },
    [settle],
  );
  const clearFinished = useCallback(async () => {
    await settle(() => ipc.transfersClearFinished());
  }, [settle]);
  const dismissActionError = useCallback(() => setActionError(null), []);

  return { snapshot, error, loading, actionError, dismissActionError, act, resolveConflict, clearFinished };
}
