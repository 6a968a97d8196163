// Plan, confirm and queue one copy or move between the panes; late answers are dropped by generation.
import { useCallback, useEffect, useRef, useState } from "react";
import { formatCount } from "../format";
import * as ipc from "../ipc/commands";
import { toCoreError, type CoreError } from "../ipc/errors";
import type { CopyPlan, CopyPlanRequest, TransferView } from "../ipc/types";
import type { CopyConflictPolicy, CopyOperation } from "./copyTexts";

export interface CopyAsk {
  operation: CopyOperation;
  sourcePaneId: string;
  destinationPaneId: string;
  sourceScope: string;
  sourceLabel: string;
  destinationLabel: string;
  pickedCount: number;
  request: CopyPlanRequest;
}

export type CopyFlowState =
  | { kind: "idle" }
  | { kind: "planning"; ask: CopyAsk }
  | { kind: "confirming"; ask: CopyAsk; plan: CopyPlan; policy: CopyConflictPolicy; submitting: boolean };

export interface CopyMoveFlow {
  flow: CopyFlowState;
  dialogOpen: boolean;
  busy: boolean;
  begin(ask: CopyAsk): void;
  setPolicy(policy: CopyConflictPolicy): void;
  confirm(overwriteConfirmed?: boolean): void;
  close(): void;
  dropPending(): void;
}

export const overwriteNotConfirmed: CoreError = {
  kind: "InvalidInput",
  field: "overwriteConfirmed",
  message: "Replacing objects at the destination needs an explicit confirmation first.",
};
export const moveNotConfirmed: CoreError = {
  kind: "InvalidInput",
  field: "moveConfirmed",
  message: "Moving objects needs an explicit confirmation first.",
};

export function busyNote(operation: CopyOperation): string {
  return `Finish the ${operation === "Move" ? "move" : "copy"} you have already started \u2014 it is waiting for you to confirm it.`;
}

export function enqueuedNote(operation: CopyOperation, objectCount: number, destinationLabel: string): string {
  return `${operation === "Move" ? "Moving" : "Copying"} ${formatCount(objectCount, "object")} to ${destinationLabel}.`;
}

const idle: CopyFlowState = { kind: "idle" };

export function useCopyMoveFlow(
  onError: (error: CoreError, ask: CopyAsk) => void,
  onNote: (text: string, ask: CopyAsk) => void,
  onEnqueued: (transfers: TransferView[], ask: CopyAsk, note: string) => void,
): CopyMoveFlow {
  const [flow, setFlowState] = useState<CopyFlowState>(idle);
  // The flow as of the last change, for calls made before React renders it.
  const current = useRef<CopyFlowState>(idle);
  const generation = useRef(0);
  const handlers = useRef({ onError, onNote, onEnqueued });
  handlers.current = { onError, onNote, onEnqueued };
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      generation.current++;
    };
  }, []);

  const setFlow = useCallback((next: CopyFlowState) => {
    current.current = next;
    setFlowState(next);
  }, []);

  const enqueue = useCallback(
    (ask: CopyAsk, plan: CopyPlan, policy: CopyConflictPolicy, overwriteConfirmed: boolean, moveConfirmed: boolean) => {
      if (plan.operation === "Move" && !moveConfirmed) {
        setFlow(idle);
        handlers.current.onError(moveNotConfirmed, ask);
        return;
      }
      const gen = generation.current;
      ipc
        .transfersEnqueueCopy({ copyPlanId: plan.copyPlanId, onConflict: policy, overwriteConfirmed, moveConfirmed })
        .then(
          (transfers) => {
            if (gen !== generation.current) return;
            setFlow(idle);
            const note = enqueuedNote(plan.operation, plan.objectCount, ask.destinationLabel);
            handlers.current.onNote(note, ask);
            handlers.current.onEnqueued(transfers, ask, note);
          },
          (err: unknown) => {
            if (gen !== generation.current) return;
            setFlow(idle);
            handlers.current.onError(toCoreError(err), ask);
          },
        );
    },
    [setFlow],
  );

  const begin = useCallback(
    (ask: CopyAsk) => {
      const now = current.current;
      if (now.kind !== "idle") {
        handlers.current.onNote(busyNote(now.ask.operation), ask);
        return;
      }
      const gen = ++generation.current;
      setFlow({ kind: "planning", ask });
      ipc.transfersPlanCopy(ask.request).then(
        (plan) => {
          if (gen !== generation.current) return;
          if (plan.operation === "Move" || plan.needsConfirmation || plan.route === "ViaThisComputer") {
            setFlow({ kind: "confirming", ask, plan, policy: "Ask", submitting: false });
            return;
          }
          setFlow({ kind: "confirming", ask, plan, policy: "Ask", submitting: true });
          enqueue(ask, plan, "Ask", false, false);
        },
        (err: unknown) => {
          if (gen !== generation.current) return;
          setFlow(idle);
          handlers.current.onError(toCoreError(err), ask);
        },
      );
    },
    [enqueue, setFlow],
  );

  const setPolicy = useCallback(
    (policy: CopyConflictPolicy) => {
      const now = current.current;
      if (now.kind !== "confirming" || now.submitting) return;
      setFlow({ ...now, policy });
    },
    [setFlow],
  );

  const confirm = useCallback(
    (overwriteConfirmed = false) => {
      const now = current.current;
      if (now.kind !== "confirming" || now.submitting) return;
      if (now.policy === "Overwrite" && !overwriteConfirmed) {
        handlers.current.onError(overwriteNotConfirmed, now.ask);
        return;
      }
      setFlow({ ...now, submitting: true });
      enqueue(now.ask, now.plan, now.policy, overwriteConfirmed, now.plan.operation === "Move");
    },
    [enqueue, setFlow],
  );

  const close = useCallback(() => {
    generation.current++;
    setFlow(idle);
  }, [setFlow]);

  const dropPending = useCallback(() => {
    const now = current.current;
    if (now.kind === "idle" || (now.kind === "confirming" && now.submitting)) return;
    generation.current++;
    setFlow(idle);
  }, [setFlow]);

  const open = flow.kind !== "idle";
  return { flow, dialogOpen: open, busy: open, begin, setPolicy, confirm, close, dropPending };
}
