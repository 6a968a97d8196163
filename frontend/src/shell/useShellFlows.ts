// The flows the panes start (delete, download, upload, copy and move), the files dropped onto the
// window, the transfers panel, and what a pane that moves elsewhere drops of them.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { deleteAlreadyRunningNote, objectsIntent } from "../delete/deleteTexts";
import { useDeleteFlow } from "../delete/useDeleteFlow";
import type { LabelledAccount } from "../format";
import type { CoreError } from "../ipc/errors";
import type { GridRow } from "../grid/gridRow";
import type { VersionRow } from "../ipc/types";
import type { ListingTarget } from "../panes/navigation";
import { versionDeleteSelection, versionSelectionCounts } from "../panes/versions";
import type { PaneFlows, PaneLink } from "../panes/Workspace";
import { dropNoBucketHint, dropsWaitingHint } from "../pickers/transferConfirmTexts";
import { useTransferPickers } from "../pickers/useTransferPickers";
import { useWindowDrops } from "../pickers/useWindowDrops";
import { useTransfersShell } from "../transfers/useTransfersShell";
import type { ShellDialogs } from "./useShellDialogs";
import type { Panes } from "./usePanes";
import type { PaneId } from "./workspace";

export interface ShellFlowsInput {
  /** Set once the panes exist; read when a flow starts or answers. */
  panes: RefObject<Panes | null>;
  link: RefObject<PaneLink | null>;
  dialogs: ShellDialogs;
  split: boolean;
  activeId: PaneId;
  accounts: readonly LabelledAccount[];
  modifier: string;
  shortcut: { text: string; keys: string };
  setWindowFailure(error: CoreError | null): void;
  /** Whether anything else is on screen that holds dropped files back (a pane's dialog). */
  otherModalOpen: boolean;
}

export function useShellFlows(input: ShellFlowsInput) {
  const { panes, link, dialogs, setWindowFailure } = input;
  const [uploadHint, setUploadHint] = useState("");
  // The pane that started the delete; its failures and notes go there.
  const deleteOwner = useRef<PaneId | null>(null);
  const deletes = useDeleteFlow({
    onError: (error, scope) => link.current?.fail(deleteOwner.current ?? "a", error, scope),
    onNote: (text) => link.current?.note(deleteOwner.current ?? "a", text),
    onFinished: (scope) => link.current?.refreshIfShowing(scope),
  });
  const transfersShell = useRef<{ reveal(): void } | null>(null);
  const pickers = useTransferPickers({
    openDialog: dialogs.open,
    setWindowFailure,
    clearPaneFailure: (paneId) => link.current?.clearFailure(paneId),
    paneFailure: (paneId, error, target) => link.current?.fail(paneId, error, target),
    paneNote: (paneId, text) => link.current?.note(paneId, text),
    setUploadHint,
    onUploadQueued: () => transfersShell.current?.reveal(),
  });
  const drops = useWindowDrops();
  const placeOf = useCallback((paneId: PaneId) => panes.current?.place(paneId) ?? { accountContextId: null, bucket: null, prefix: "" }, [panes]);
  const transfers = useTransfersShell({
    placeOf,
    split: input.split,
    accounts: input.accounts,
    modifier: input.modifier,
    shortcut: input.shortcut,
    link,
  });
  transfersShell.current = transfers;
  const modalOpen = dialogs.dialog.kind !== "none" || input.otherModalOpen || deletes.dialogOpen || transfers.dialogOpen;

  // A pane that moved elsewhere drops what was pending on it.
  const { dropPending: dropPendingDelete } = deletes;
  const { paneViewChanged: pickerViewChanged } = pickers;
  const { paneViewChanged: dropPendingCopy } = transfers.copies;
  const { dropPaneConfirmations } = dialogs;
  const paneViewChanged = useCallback(
    (paneId: PaneId) => {
      if (deleteOwner.current === null || deleteOwner.current === paneId) dropPendingDelete();
      pickerViewChanged(paneId);
      dropPendingCopy(paneId);
      setUploadHint("");
      dropPaneConfirmations(paneId);
    },
    [dropPendingDelete, pickerViewChanged, dropPendingCopy, dropPaneConfirmations],
  );

  // Dropped files wait while anything is on screen, then are offered for upload into the active pane.
  const { dropped, rejected: droppedRejected, consume: consumeDrops } = drops;
  const { activeId } = input;
  const openDialog = dialogs.open;
  useEffect(() => {
    if (dropped === null) return;
    if (modalOpen) {
      setUploadHint(dropsWaitingHint(dropped.length, droppedRejected));
      return;
    }
    consumeDrops();
    const target = panes.current?.target(activeId) ?? null;
    if (target === null) {
      setUploadHint(dropNoBucketHint);
      return;
    }
    setUploadHint("");
    openDialog({ kind: "confirmUpload", paneId: activeId, target, sources: dropped });
  }, [dropped, droppedRejected, consumeDrops, modalOpen, panes, activeId, openDialog]);

  const startDelete = (paneId: PaneId, target: ListingTarget, selection: Parameters<typeof deletes.begin>[1], intent = objectsIntent) => {
    if (deletes.locked) {
      link.current?.note(paneId, deleteAlreadyRunningNote);
      return;
    }
    deleteOwner.current = paneId;
    deletes.begin({ ...target }, selection, intent);
  };
  const flows: PaneFlows = {
    deleteRows: (paneId, target, rows: GridRow[]) => {
      const chosen = rows.filter((r) => r.kind !== "deleted");
      if (chosen.length === 0) return;
      startDelete(paneId, target, {
        mode: "Current",
        keys: chosen.filter((r) => r.kind === "object").map((r) => r.key),
        prefixes: chosen.filter((r) => r.kind === "prefix").map((r) => r.key),
      });
    },
    deleteVersions: (paneId, target, rows: VersionRow[]) => {
      if (rows.length === 0) return;
      startDelete(paneId, target, versionDeleteSelection(rows), versionSelectionCounts(rows));
    },
    download: pickers.download,
    upload: pickers.upload,
    deleteBusyReason: deletes.locked ? deleteAlreadyRunningNote : null,
    copyMove: transfers.copies,
  };

  /** Upload files into the active pane, where it is now (the keyboard's way in). */
  const uploadIntoActive = () => pickers.upload(activeId, panes.current?.target(activeId) ?? null, "files");

  return {
    deletes,
    pickers,
    drops,
    transfers,
    flows,
    modalOpen,
    uploadHint,
    dismissUploadHint: () => setUploadHint(""),
    paneViewChanged,
    uploadIntoActive,
  };
}
