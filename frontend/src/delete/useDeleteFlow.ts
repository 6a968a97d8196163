// The window's one delete: plan, confirm (with a typed phrase when the core asks for one), run
// with progress, and a result when some objects stayed. A generation counter drops the answers
// and events of a flow the user has left.
import { useCallback, useRef, useState } from "react";
import { objectsDeleteCancel, objectsDeleteExecute, objectsDeletePlan } from "../ipc/commands";
import { toCoreError, type CoreError } from "../ipc/errors";
import type { DeleteEvent, DeleteFailure, DeletePlan, DeleteSelection } from "../ipc/types";
import { deleteEndNote, effectiveIntent, objectsIntent, phraseToType, type DeleteIntent, type DeleteOutcome } from "./deleteTexts";

/** The pane's place when the delete began. */
export interface DeleteScope {
  accountContextId: string;
  bucket: string;
  prefix: string;
}

export type DeleteFlowState =
  | { kind: "idle" }
  | { kind: "planning"; scope: DeleteScope; intent: DeleteIntent }
  | {
      kind: "confirming";
      scope: DeleteScope;
      intent: DeleteIntent;
      plan: DeletePlan;
      typed: string;
      rejected: string | null;
      submitting: boolean;
    }
  | {
      kind: "running";
      scope: DeleteScope;
      intent: DeleteIntent;
      plan: DeletePlan;
      deleteId: string;
      deleted: number;
      failed: number;
      total: number;
      cancelling: boolean;
    }
  | {
      kind: "finished";
      scope: DeleteScope;
      intent: DeleteIntent;
      plan: DeletePlan;
      deleted: number;
      failures: DeleteFailure[];
      outcome: DeleteOutcome;
    };

export interface DeleteFlowCallbacks {
  onError(error: CoreError, scope: DeleteScope): void;
  onNote(text: string): void;
  onFinished(scope: DeleteScope): void;
}

type EndEvent = Extract<DeleteEvent, { event: "Done" | "Failed" }>;
type ProgressEvent = Extract<DeleteEvent, { event: "Progress" }>;

const idle: DeleteFlowState = { kind: "idle" };

export function useDeleteFlow(callbacks: DeleteFlowCallbacks) {
  const [flow, setFlowState] = useState<DeleteFlowState>(idle);
  // Answers and events read the flow as it is now, not as it was when their call began.
  const current = useRef<DeleteFlowState>(idle);
  const generation = useRef(0);
  const latest = useRef(callbacks);
  latest.current = callbacks;

  const setFlow = useCallback((next: DeleteFlowState) => {
    current.current = next;
    setFlowState(next);
  }, []);

  const isLocked = (s: DeleteFlowState) => s.kind === "running" || (s.kind === "confirming" && s.submitting);

  const begin = useCallback(
    (scope: DeleteScope, selection: DeleteSelection, intent: DeleteIntent = objectsIntent) => {
      if (isLocked(current.current)) return;
      const gen = ++generation.current;
      setFlow({ kind: "planning", scope, intent });
      objectsDeletePlan({ accountContextId: scope.accountContextId, bucket: scope.bucket, selection }).then(
        (plan) => {
          if (gen !== generation.current) return;
          setFlow({ kind: "confirming", scope, intent, plan, typed: "", rejected: null, submitting: false });
        },
        (err: unknown) => {
          if (gen !== generation.current) return;
          setFlow(idle);
          latest.current.onError(toCoreError(err), scope);
        },
      );
    },
    [setFlow],
  );

  const setTyped = useCallback(
    (text: string) => {
      const s = current.current;
      if (s.kind !== "confirming" || s.submitting) return;
      setFlow({ ...s, typed: text, rejected: null });
    },
    [setFlow],
  );

  const confirm = useCallback(() => {
    const s = current.current;
    if (s.kind !== "confirming" || s.submitting || s.plan.objectCount < 1) return;
    const gen = generation.current;
    const { scope, plan } = s;
    const intent = effectiveIntent(plan, s.intent);
    setFlow({ ...s, submitting: true });

    let deleteId: string | null = null;
    let over = false;
    // Events that came before the reply named the delete: the last progress and the end.
    let earlyProgress: ProgressEvent | null = null;
    let earlyEnd: EndEvent | null = null;
    const live = () => !over && gen === generation.current;

    const finish = (event: EndEvent) => {
      over = true;
      let outcome: DeleteOutcome = "done";
      if (event.event === "Failed") {
        outcome = event.error.kind === "Cancelled" ? "cancelled" : "failed";
        if (outcome === "failed") latest.current.onError(event.error, scope);
      }
      const failures = Array.isArray(event.failures) ? event.failures : [];
      if (failures.length > 0) {
        setFlow({ kind: "finished", scope, intent, plan, deleted: event.deleted, failures, outcome });
      } else {
        setFlow(idle);
        const note = deleteEndNote(outcome, event.deleted, intent);
        if (note !== null) latest.current.onNote(note);
      }
      latest.current.onFinished(scope);
    };

    const onEvent = (event: DeleteEvent) => {
      if (!live() || event.accountContextId !== scope.accountContextId || event.bucket !== scope.bucket) return;
      if (deleteId === null) {
        if (event.event === "Progress") earlyProgress = event;
        else earlyEnd = event;
        return;
      }
      if (event.deleteId !== deleteId) return;
      if (event.event === "Progress") {
        const now = current.current;
        if (now.kind === "running") setFlow({ ...now, deleted: event.deleted, failed: event.failed, total: event.total });
        return;
      }
      finish(event);
    };

    // A restore asks nothing to be typed; its plan's phrase is the user's press of Remove.
    const confirmation = plan.confirmationPhrase === null ? null : phraseToType(plan, s.intent) === null ? plan.confirmationPhrase : s.typed;
    objectsDeleteExecute({ deletePlanId: plan.deletePlanId, confirmation }, onEvent).then(
      (reply) => {
        if (!live()) return;
        deleteId = reply.deleteId;
        const end = earlyEnd?.deleteId === deleteId ? earlyEnd : null;
        if (end) {
          finish(end);
          return;
        }
        const progress = earlyProgress?.deleteId === deleteId ? earlyProgress : null;
        setFlow({
          kind: "running",
          scope,
          intent,
          plan,
          deleteId,
          deleted: progress?.deleted ?? 0,
          failed: progress?.failed ?? 0,
          total: progress?.total ?? plan.objectCount,
          cancelling: false,
        });
      },
      (err: unknown) => {
        if (!live()) return;
        over = true;
        const error = toCoreError(err);
        const now = current.current;
        if (error.kind === "InvalidInput" && error.field === "confirmation" && now.kind === "confirming") {
          setFlow({ ...now, submitting: false, rejected: error.message });
          return;
        }
        setFlow(idle);
        latest.current.onError(error, scope);
      },
    );
  }, [setFlow]);

  const cancel = useCallback(() => {
    const s = current.current;
    if (s.kind !== "running" || s.cancelling) return;
    objectsDeleteCancel({ deleteId: s.deleteId }).catch(() => {
      // The delete ends by its own events either way.
    });
    setFlow({ ...s, cancelling: true });
  }, [setFlow]);

  const close = useCallback(() => {
    const s = current.current;
    if (isLocked(s)) return;
    generation.current++;
    setFlow(idle);
  }, [setFlow]);

  const dropPending = useCallback(() => {
    const s = current.current;
    if (s.kind !== "planning" && !(s.kind === "confirming" && !s.submitting)) return;
    generation.current++;
    setFlow(idle);
  }, [setFlow]);

  const locked = isLocked(flow);
  return {
    flow,
    dialogOpen: flow.kind === "planning" || flow.kind === "confirming" || flow.kind === "finished",
    busy: locked,
    locked,
    begin,
    setTyped,
    confirm,
    cancel,
    close,
    dropPending,
  };
}

export type DeleteFlow = ReturnType<typeof useDeleteFlow>;
