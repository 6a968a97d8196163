// Download and upload through the native pickers, each confirmed before anything is queued.
// A pick that answers after its pane moved on, or after a newer pick began, is ignored.
import { useCallback, useRef } from "react";
import type { GridRow } from "../grid/gridRow";
import { fsPickDownloadDir, fsPickUploadFiles, fsPickUploadFolder, transfersEnqueueDownload, transfersEnqueueUpload } from "../ipc/commands";
import { toCoreError, type CoreError } from "../ipc/errors";
import type { Grant, TransferView } from "../ipc/types";
import type { ListingTarget } from "../panes/navigation";
import type { PaneId } from "../shell/workspace";
import { queuedNote, uploadNoBucketHint } from "./transferConfirmTexts";

export interface ConfirmDownload {
  kind: "confirmDownload";
  paneId: PaneId;
  target: ListingTarget;
  targets: GridRow[];
  destination: string;
  grantId: string;
}

export interface ConfirmUpload {
  kind: "confirmUpload";
  paneId: PaneId;
  target: ListingTarget;
  sources: Grant[];
}

export interface PickerHooks {
  openDialog(dialog: ConfirmDownload | ConfirmUpload): void;
  setWindowFailure(error: CoreError | null): void;
  clearPaneFailure(paneId: PaneId): void;
  paneFailure(paneId: PaneId, error: CoreError, target: ListingTarget): void;
  paneNote(paneId: PaneId, text: string): void;
  setUploadHint(text: string): void;
  onUploadQueued(transfers: TransferView[]): void;
}

export type UploadKind = "files" | "folder";

const asList = (picked: Grant[] | Grant | null): Grant[] => (picked === null ? [] : Array.isArray(picked) ? picked : [picked]);

export function useTransferPickers(hooks: PickerHooks) {
  const latest = useRef(hooks);
  latest.current = hooks;
  const generation = useRef(0);
  const pickingFor = useRef<PaneId | null>(null);

  const pick = useCallback(<T>(paneId: PaneId, run: () => Promise<T>, then: (answer: T) => void) => {
    const gen = ++generation.current;
    pickingFor.current = paneId;
    run().then(
      (answer) => {
        if (gen !== generation.current) return;
        pickingFor.current = null;
        then(answer);
      },
      (err: unknown) => {
        if (gen !== generation.current) return;
        pickingFor.current = null;
        latest.current.setWindowFailure(toCoreError(err));
      },
    );
  }, []);

  const download = useCallback(
    (paneId: PaneId, target: ListingTarget | null, rows: readonly GridRow[]) => {
      const targets = rows.filter((r) => r.kind !== "deleted");
      if (target === null || targets.length === 0) return;
      latest.current.setWindowFailure(null);
      latest.current.clearPaneFailure(paneId);
      pick(paneId, fsPickDownloadDir, (grant) => {
        if (grant === null) return;
        latest.current.openDialog({ kind: "confirmDownload", paneId, target, targets, destination: grant.path, grantId: grant.grantId });
      });
    },
    [pick],
  );

  const upload = useCallback(
    (paneId: PaneId, target: ListingTarget | null, kind: UploadKind) => {
      if (target === null) {
        latest.current.setUploadHint(uploadNoBucketHint);
        return;
      }
      latest.current.setUploadHint("");
      latest.current.setWindowFailure(null);
      const run: () => Promise<Grant[] | Grant | null> = kind === "files" ? fsPickUploadFiles : fsPickUploadFolder;
      pick(paneId, run, (picked) => {
        const sources = asList(picked);
        if (sources.length > 0) latest.current.openDialog({ kind: "confirmUpload", paneId, target, sources });
      });
    },
    [pick],
  );

  /** The dialog has closed already; this queues what it named. */
  const confirmDownload = useCallback((d: ConfirmDownload) => {
    transfersEnqueueDownload({
      accountContextId: d.target.accountContextId,
      bucket: d.target.bucket,
      keys: d.targets.filter((r) => r.kind === "object").map((r) => r.key),
      prefixes: d.targets.filter((r) => r.kind === "prefix").map((r) => r.key),
      destination: d.grantId,
      onConflict: "Ask",
      overwriteConfirmed: false,
    }).then(
      () => latest.current.paneNote(d.paneId, queuedNote(d.targets.length, "download")),
      (err: unknown) => latest.current.paneFailure(d.paneId, toCoreError(err), d.target),
    );
  }, []);

  const confirmUpload = useCallback((d: ConfirmUpload) => {
    transfersEnqueueUpload({
      accountContextId: d.target.accountContextId,
      bucket: d.target.bucket,
      keyPrefix: d.target.prefix,
      sources: d.sources.map((g) => g.grantId),
      onConflict: "Ask",
      overwriteConfirmed: false,
    }).then(
      (transfers) => {
        latest.current.paneNote(d.paneId, queuedNote(d.sources.length, "upload"));
        latest.current.onUploadQueued(transfers);
      },
      (err: unknown) => latest.current.paneFailure(d.paneId, toCoreError(err), d.target),
    );
  }, []);

  /** A pane moved elsewhere: a pick it started no longer opens a confirmation. */
  const paneViewChanged = useCallback((paneId: PaneId) => {
    if (pickingFor.current !== paneId) return;
    pickingFor.current = null;
    generation.current++;
  }, []);

  return { download, upload, confirmDownload, confirmUpload, paneViewChanged };
}
