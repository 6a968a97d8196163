// Everything the app shell mounts for transfers: the queue, the panel, the conflict dialog,
// and the copy and move flow with its batches.
import { useCallback, useEffect, useState, type ReactNode, type RefObject } from "react";
import { useCopyFlowHost, type CopyFlowHost, type CopyPaneLink, type CopyPanePlace } from "../copy/useCopyFlowHost";
import { useMoveBatches } from "../copy/useMoveBatches";
import { accountLabelById, ownText, type LabelledAccount } from "../format";
import type { TransferView } from "../ipc/types";
import { conflictScopeLabel } from "./conflictTexts";
import { TransferConflictDialog } from "./TransferConflictDialog";
import { TransfersPanel } from "./TransfersPanel";
import type { TransferRow } from "./transferStore";
import { useTransferQueue, type TransferQueue } from "./useTransferQueue";

export interface TransfersShell {
  queue: TransferQueue;
  copies: CopyFlowHost;
  /** A dialog of transfers or copies is on screen. */
  dialogOpen: boolean;
  toggle(): void;
  /** Opens the panel, for transfers the user just queued. */
  reveal(): void;
  panel: ReactNode;
  dialogs: ReactNode;
}

export function useTransfersShell(input: {
  /** Where a pane is now, read from the pane when a copy or move starts. */
  placeOf(paneId: "a" | "b"): CopyPanePlace;
  split: boolean;
  accounts: readonly LabelledAccount[];
  modifier: string;
  /** The toggle's shortcut as shown ("Ctrl+J") and as declared ("Control+J"). */
  shortcut: { text: string; keys: string };
  link: RefObject<CopyPaneLink | null>;
}): TransfersShell {
  const queue = useTransferQueue();
  const { snapshot, loading } = queue;
  const [expanded, setExpanded] = useState(false);
  const [conflictId, setConflictId] = useState<string | null>(null);
  const batches = useMoveBatches(snapshot, loading);
  const { track } = batches;
  const reveal = useCallback(() => setExpanded(true), []);

  // The panel opens by itself whenever more transfers need attention than before.
  const attention = snapshot.aggregate.attentionCount;
  const [seenAttention, setSeenAttention] = useState(attention);
  if (attention !== seenAttention) {
    setSeenAttention(attention);
    if (attention > seenAttention) setExpanded(true);
  }
  const toggle = useCallback(() => setExpanded((e) => !e), []);

  const copies = useCopyFlowHost({
    ...input,
    snapshot,
    loading,
    onEnqueued: useCallback(
      (transfers: TransferView[], destinationLabel: string) => {
        setExpanded(true);
        track(transfers, destinationLabel);
      },
      [track],
    ),
  });

  // The dialog closes by itself once its transfer no longer waits for a decision.
  const waiting = snapshot.attention.filter((r) => r.state === "NeedsDecision");
  const item = conflictId === null ? null : (waiting.find((r) => r.transferId === conflictId) ?? null);
  useEffect(() => {
    if (conflictId !== null && !loading && !item) setConflictId(null);
  }, [conflictId, item, loading]);

  const labelOf = (id: string) => accountLabelById(input.accounts, id) ?? ownText("Account no longer configured");
  const labelsOf = (row: TransferRow) => ({
    accountLabel: labelOf(row.accountContextId),
    destinationLabel: row.destination ? accountLabelById(input.accounts, row.destination.accountContextId) : null,
  });

  let conflictDialog: ReactNode = null;
  if (item) {
    const peers = waiting.filter((r) => r.accountContextId === item.accountContextId && r.direction === item.direction);
    const scopes = [...new Set(peers.map((r) => conflictScopeLabel(r, labelsOf(r))))];
    conflictDialog = (
      <TransferConflictDialog
        key={item.transferId}
        item={item}
        {...labelsOf(item)}
        applyToAllIds={peers.map((r) => r.transferId)}
        applyToAllScopes={scopes}
        onResolve={(answer) => {
          setConflictId(null);
          void queue.resolveConflict({ transferId: item.transferId, ...answer });
        }}
        onClose={() => setConflictId(null)}
      />
    );
  }

  const shown = expanded || snapshot.aggregate.totalCount > 0;
  const panel = shown ? (
    <TransfersPanel
      queue={snapshot}
      error={queue.error}
      loading={loading}
      actionError={queue.actionError}
      onDismissActionError={queue.dismissActionError}
      accounts={input.accounts}
      expanded={expanded}
      onToggle={toggle}
      onAction={(action, id) => void queue.act(action, id)}
      onResolve={setConflictId}
      onClearFinished={() => void queue.clearFinished()}
      shortcutHint={input.shortcut.text}
      shortcutKeys={input.shortcut.keys}
      moveResults={batches.results}
      onDismissMoveResult={batches.dismiss}
    />
  ) : null;

  return {
    queue,
    copies,
    dialogOpen: copies.flow.dialogOpen || item !== null,
    toggle,
    reveal,
    panel,
    dialogs: (
      <>
        {copies.dialog}
        {conflictDialog}
      </>
    ),
  };
}
