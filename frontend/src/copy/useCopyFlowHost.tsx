// The shell's side of copies and moves between the panes: starting the flow from a selection,
// F5/F6 or a drop, its dialog, the move batches and the refresh of the listings copies changed.
import { useCallback, useRef, type ReactNode, type RefObject } from "react";
import { accountLabelById, type LabelledAccount } from "../format";
import type { CoreError } from "../ipc/errors";
import { useBucketVersioning } from "../ipc/queries";
import type { TransferView } from "../ipc/types";
import { copyMoveReason } from "../panes/paneCommands";
import type { TransferSnapshot } from "../transfers/transferStore";
import { CopyPlanDialog } from "./CopyPlanDialog";
import { copyStart, selectionUnderPrefix, type CopyPane, type CopyRowLike, type CopySelection } from "./copySelection";
import type { CopyOperation } from "./copyTexts";
import { busyNote, useCopyMoveFlow, type CopyAsk, type CopyMoveFlow } from "./useCopyMoveFlow";
import { useCopyNotes, type SettledNote } from "./useCopyNotes";
import { useRefreshAfterCopies, type RefreshScope } from "./useRefreshAfterCopies";

type PaneKey = "a" | "b";

export interface CopyPanePlace {
  accountContextId: string | null;
  bucket: string | null;
  prefix: string;
}

/** What the flow asks of the panes once it answers. */
export interface CopyPaneLink {
  fail(paneId: PaneKey, error: CoreError, target?: RefreshScope): void;
  clearFailure(paneId: PaneKey): void;
  note(paneId: PaneKey, text: string): void;
  /** Replaces the pane's note `from` by `to`, unless another note came since. */
  settleNote(paneId: PaneKey, from: string, to: string): void;
  refreshIfShowing(change: RefreshScope): void;
  selectedRows?(paneId: PaneKey): readonly CopyRowLike[];
}

export interface CopyFlowHost {
  flow: CopyMoveFlow;
  /** Why a copy or move cannot start in this pane now, or null. */
  reason(operation: CopyOperation, paneId: PaneKey): string | null;
  fromSelection(operation: CopyOperation, paneId: PaneKey, rows: readonly CopyRowLike[]): void;
  fromDrop(operation: CopyOperation, sourcePaneId: PaneKey, selection: CopySelection & { count: number }, folder: string | null): void;
  fromShortcut(operation: CopyOperation, activeId: PaneKey): void;
  /** A pane shows another place (the right pane too when split view ends): what was pending on it is dropped. */
  paneViewChanged(paneId: PaneKey): void;
  dialog: ReactNode;
}

const otherOf = (paneId: PaneKey): PaneKey => (paneId === "a" ? "b" : "a");

export function useCopyFlowHost(input: {
  /** Where a pane is now; the panes own their places. */
  placeOf(paneId: PaneKey): CopyPanePlace;
  split: boolean;
  accounts: readonly LabelledAccount[];
  modifier: string;
  link: RefObject<CopyPaneLink | null>;
  snapshot: TransferSnapshot;
  loading: boolean;
  onEnqueued(transfers: TransferView[], destinationLabel: string): void;
}): CopyFlowHost {
  const { link } = input;
  const latest = useRef(input);
  latest.current = input;

  const trackNote = useCopyNotes(
    input.snapshot,
    input.loading,
    useCallback((note: SettledNote) => link.current?.settleNote(note.paneId, note.from, note.to), [link]),
  );
  const flow = useCopyMoveFlow(
    useCallback(
      (error: CoreError, ask: CopyAsk) => {
        const { accountContextId, bucket, basePrefix } = ask.request.source;
        link.current?.fail(ask.sourcePaneId as PaneKey, error, { accountContextId, bucket, prefix: basePrefix });
      },
      [link],
    ),
    useCallback((text: string, ask: CopyAsk) => link.current?.note(ask.sourcePaneId as PaneKey, text), [link]),
    useCallback((transfers: TransferView[], ask: CopyAsk, note: string) => {
      trackNote(ask.sourcePaneId as PaneKey, note, transfers, ask.destinationLabel);
      latest.current.onEnqueued(transfers, ask.destinationLabel);
    }, []),
  );
  const busyOperation = flow.flow.kind === "idle" ? null : flow.flow.ask.operation;

  const paneOf = (paneId: PaneKey): CopyPane => {
    const place = latest.current.placeOf(paneId);
    const shown = paneId === "a" || latest.current.split;
    return {
      paneId,
      target:
        shown && place.accountContextId !== null && place.bucket !== null
          ? { accountContextId: place.accountContextId, bucket: place.bucket, prefix: place.prefix }
          : null,
      accountLabel: accountLabelById(latest.current.accounts, place.accountContextId),
    };
  };

  const reason = (operation: CopyOperation, paneId: PaneKey): string | null => {
    const pane = paneOf(paneId);
    const other = paneOf(otherOf(paneId));
    const why = copyMoveReason(operation, {
      split: latest.current.split,
      modifier: latest.current.modifier,
      hasBucket: pane.target !== null,
      otherHasBucket: other.target !== null,
    });
    return why ?? (busyOperation ? busyNote(busyOperation) : null);
  };

  const begin = (operation: CopyOperation, paneId: PaneKey, selection: CopySelection, pickedCount: number, folder?: string) => {
    const start = copyStart({
      operation,
      source: paneOf(paneId),
      destination: paneOf(otherOf(paneId)),
      selection,
      pickedCount,
      reason: reason(operation, paneId),
      destinationPrefix: folder,
    });
    if (start.kind === "note") link.current?.note(paneId, start.text);
    if (start.kind !== "ask") return;
    link.current?.clearFailure(paneId);
    flow.begin(start.ask);
  };

  const fromSelection: CopyFlowHost["fromSelection"] = (operation, paneId, rows) => {
    const prefix = latest.current.placeOf(paneId).prefix;
    begin(operation, paneId, selectionUnderPrefix(rows, prefix), rows.length);
  };
  const fromDrop: CopyFlowHost["fromDrop"] = (operation, sourcePaneId, selection, folder) =>
    begin(operation, sourcePaneId, selection, selection.count, folder ?? undefined);
  const fromShortcut: CopyFlowHost["fromShortcut"] = (operation, activeId) => {
    const paneId = latest.current.split ? activeId : "a";
    if (paneOf(paneId).target === null) {
      link.current?.note(paneId, reason(operation, paneId) ?? "");
      return;
    }
    fromSelection(operation, paneId, link.current?.selectedRows?.(paneId) ?? []);
  };

  const asked = flow.flow.kind === "idle" ? null : flow.flow.ask;
  const { dropPending } = flow;
  const paneViewChanged = useCallback(
    (paneId: PaneKey) => {
      if (asked && (asked.sourcePaneId === paneId || asked.destinationPaneId === paneId)) dropPending();
    },
    [asked, dropPending],
  );

  useRefreshAfterCopies(
    input.snapshot,
    input.loading,
    useCallback(
      (scopes: RefreshScope[]) => {
        for (const scope of scopes) link.current?.refreshIfShowing(scope);
      },
      [link],
    ),
  );

  const versioning = useBucketVersioning(asked?.request.source.accountContextId, asked?.request.source.bucket, asked?.operation === "Move");

  let dialog: ReactNode = null;
  if (flow.flow.kind !== "idle") {
    const state = flow.flow;
    const ask = state.ask;
    dialog = (
      <CopyPlanDialog
        plan={state.kind === "confirming" ? state.plan : null}
        operation={ask.operation}
        sourceVersioning={versioning.data ?? null}
        sourceLabel={ask.sourceLabel}
        destinationLabel={ask.destinationLabel}
        pickedCount={ask.pickedCount}
        policy={state.kind === "confirming" ? state.policy : "Ask"}
        onPolicyChange={flow.setPolicy}
        submitting={state.kind === "confirming" && state.submitting}
        onConfirm={flow.confirm}
        onClose={flow.close}
      />
    );
  }

  return { flow, reason, fromSelection, fromDrop, fromShortcut, paneViewChanged, dialog };
}
