import "./panes.css";
import { useEffect, useImperativeHandle, useRef, useState, type ReactNode, type Ref } from "react";
import { ObjectDragContext } from "../grid/dragContext";
import { DragGhost } from "../grid/DragGhost";
import type { GridRow } from "../grid/gridRow";
import type { CopyDrag } from "../grid/ObjectGrid";
import { ObjectDragStore, type DragPayload } from "../grid/objectDrag";
import type { GridCommand } from "../grid/objectActions";
import type { CoreError } from "../ipc/errors";
import type { VersionRow } from "../ipc/types";
import { panesColumns } from "../shell/splitView";
import type { PaneId, WorkspaceProps } from "../shell/workspace";
import { commandKeyLabel, deleteShortcutKey, deleteShortcutText, usePlatform } from "../ui/platform";
import { paneNames, viewScope, type Fallback, type ListingTarget } from "./navigation";
import {
  clipboardFailure,
  copiedKeysNote,
  copiedVersionIdNote,
  copyMoveReason,
  keysText,
  notYetAvailableNote,
  type Operation,
} from "./paneCommands";
import { PaneDivider } from "./PaneDivider";
import { PaneView } from "./PaneView";
import { ShareLinkDialog } from "./ShareLinkDialog";
import type { PaneController } from "./usePane";

export type { WorkspaceProps } from "../shell/workspace";

/** The shell's flows a pane starts; each gets the pane's place at the time. */
export interface PaneFlows {
  deleteRows(paneId: PaneId, target: ListingTarget, rows: GridRow[]): void;
  deleteVersions(paneId: PaneId, target: ListingTarget, rows: VersionRow[]): void;
  download(paneId: PaneId, target: ListingTarget, rows: GridRow[]): void;
  upload(paneId: PaneId, target: ListingTarget, kind: "files" | "folder"): void;
  /** Why a delete cannot start now (one is running), or null. */
  deleteBusyReason: string | null;
  /** Copies and moves between the panes, once the shell runs them. */
  copyMove?: PaneCopyMove;
}

export interface PaneCopyMove {
  reason(operation: Operation, paneId: PaneId): string | null;
  fromSelection(operation: Operation, paneId: PaneId, rows: readonly GridRow[]): void;
  fromDrop(operation: Operation, sourcePaneId: PaneId, selection: { keys: string[]; prefixes: string[]; count: number }, folder: string | null): void;
}

/** What the shell may ask of the panes once a flow answers. */
export interface PaneLink {
  fail(paneId: PaneId, error: CoreError, target?: ListingTarget): void;
  clearFailure(paneId: PaneId): void;
  note(paneId: PaneId, text: string): void;
  settleNote(paneId: PaneId, from: string, to: string): void;
  /** Every pane showing this place lists it again, and fetches its open details again. */
  refreshIfShowing(change: ListingTarget): void;
  dismissFallback(paneId: PaneId): void;
  selectedRows(paneId: PaneId): readonly GridRow[];
}

export interface WorkspaceExtraProps {
  /** False while the main area shows the sync view: the panes keep their places but list nothing and draw nothing. */
  browserShown?: boolean;
  onDetailsChange?: (paneId: PaneId, open: boolean) => void;
  writeClipboard?: (text: string) => Promise<void>;
  flows?: PaneFlows;
  link?: Ref<PaneLink>;
  /** A failure of a window-level action (the clipboard). */
  onWindowFailure?: (error: CoreError) => void;
  /** Whether a dialog of the panes (the shareable link) is open, so the shell holds its keys and drops. */
  onDialogChange?: (open: boolean) => void;
  /** A pane's restore fallback, for the shell's banner slot. */
  onFallback?: (paneId: PaneId, fallback: Fallback | null) => void;
  /** The sidebar's bucket list failure, which belongs to the active pane. */
  bucketsError?: CoreError | null;
}

interface PresignTarget {
  paneId: PaneId;
  scope: string;
  accountContextId: string;
  bucket: string;
  key: string;
}

const systemClipboard = (text: string) => navigator.clipboard.writeText(text);

export function Workspace(props: WorkspaceProps & WorkspaceExtraProps) {
  const { platform } = usePlatform();
  const [presign, setPresign] = useState<PresignTarget | null>(null);
  const [dragStore] = useState(() => new ObjectDragStore());
  useEffect(() => () => dragStore.end(), [dragStore]);
  const writeClipboard = props.writeClipboard ?? systemClipboard;
  const split = props.split.on;
  const browserShown = props.browserShown ?? true;
  const { a, b } = props.panes;
  const panes = props.panes;

  // A link dialog belongs to the place it was made for.
  const scopeA = a.scope;
  const scopeB = b.scope;
  useEffect(() => {
    setPresign((p) => (p && p.scope !== (p.paneId === "a" ? scopeA : scopeB) ? null : p));
  }, [scopeA, scopeB]);

  useReportFallback(a, props.onFallback);
  useReportFallback(b, props.onFallback);
  const shown = useRef(panes);
  shown.current = panes;
  useImperativeHandle(
    props.link,
    (): PaneLink => ({
      fail: (paneId, error, target) => shown.current[paneId].fail(error, target ? viewScope(target) : undefined),
      clearFailure: (paneId) => shown.current[paneId].clearFailure(),
      note: (paneId, text) => shown.current[paneId].setActionNote(text),
      settleNote: (paneId, from, to) => shown.current[paneId].settleActionNote(from, to),
      refreshIfShowing: (change) => {
        shown.current.a.refreshIfShowing(change);
        if (shown.current.b.enabled) shown.current.b.refreshIfShowing(change);
      },
      dismissFallback: (paneId) => shown.current[paneId].dismissFallback(),
      selectedRows: (paneId) => shown.current[paneId].selectedTargets,
    }),
    [],
  );
  usePaneErrors(a, props, props.split.activeId === "a" ? (props.bucketsError ?? null) : null);
  usePaneErrors(b, props, props.split.activeId === "b" ? (props.bucketsError ?? null) : null);

  const detailsOpen = browserShown && !split && a.detailsKey !== null && a.currentLabel !== null;
  const onDetailsChange = props.onDetailsChange;
  useEffect(() => onDetailsChange?.("a", detailsOpen), [detailsOpen, onDetailsChange]);

  const modifier = commandKeyLabel(platform);
  const copyMove = props.flows?.copyMove;
  const reasons = (pane: PaneController, other: PaneController) => {
    if (copyMove) return { copy: copyMove.reason("Copy", pane.paneId), move: copyMove.reason("Move", pane.paneId) };
    const input = { split, modifier, hasBucket: pane.nav.bucket !== null, otherHasBucket: other.nav.bucket !== null };
    return { copy: copyMoveReason("Copy", input), move: copyMoveReason("Move", input) };
  };

  const runCommand = (pane: PaneController, other: PaneController, command: GridCommand, rows: GridRow[]) => {
    if (rows.length === 0 || pane.nav.bucket === null || pane.nav.accountContextId === null) return;
    const first = rows[0];
    switch (command) {
      case "copyKey":
        writeClipboard(keysText(rows)).then(
          () => pane.setActionNote(copiedKeysNote(rows.length)),
          () => clipboardFailed(pane),
        );
        return;
      case "presign":
        if (first.kind === "object") {
          setPresign({ paneId: pane.paneId, scope: pane.scope, accountContextId: pane.nav.accountContextId, bucket: pane.nav.bucket, key: first.key });
        }
        return;
      case "details":
        if (first.kind !== "prefix") pane.setDetailsKey(first.key);
        return;
      case "delete":
        if (props.flows && pane.target) props.flows.deleteRows(pane.paneId, pane.target, rows);
        else pane.setActionNote(notYetAvailableNote);
        return;
      case "download":
        if (props.flows && pane.target) props.flows.download(pane.paneId, pane.target, rows);
        else pane.setActionNote(notYetAvailableNote);
        return;
      case "copyToOtherPane":
      case "moveToOtherPane": {
        if (copyMove) {
          copyMove.fromSelection(command === "copyToOtherPane" ? "Copy" : "Move", pane.paneId, rows);
          return;
        }
        const reason = reasons(pane, other)[command === "copyToOtherPane" ? "copy" : "move"];
        pane.setActionNote(reason ?? notYetAvailableNote);
        return;
      }
      default:
        pane.setActionNote(notYetAvailableNote);
    }
  };

  const startUpload = (pane: PaneController, kind: "files" | "folder") => {
    if (props.flows && pane.target) props.flows.upload(pane.paneId, pane.target, kind);
    else pane.setActionNote(notYetAvailableNote);
  };

  // A clipboard the system refuses is the window's failure when the shell shows one, else the pane's.
  const clipboardFailed = (pane: PaneController) => {
    if (props.onWindowFailure) props.onWindowFailure(clipboardFailure as CoreError);
    else pane.fail(clipboardFailure as CoreError);
  };

  const copyDragFor = (pane: PaneController, other: PaneController): CopyDrag | undefined => {
    if (!split) return undefined;
    return {
      paneId: pane.paneId,
      payloadFor: (rows) => dragPayload(pane, rows),
      accepts: (drag) => drag.sourcePaneId === other.paneId && pane.nav.bucket !== null,
      onDrop: (drag, folder, mode) => {
        const source = drag.sourcePaneId === "a" ? a : b;
        const { nav } = source;
        if (nav.accountContextId !== drag.accountContextId || nav.bucket !== drag.bucket || nav.prefix !== drag.basePrefix) return;
        if (copyMove) copyMove.fromDrop(mode === "Move" ? "Move" : "Copy", source.paneId, drag, folder);
        // Without the shell's copy flow a drop starts nothing.
        else source.setActionNote(notYetAvailableNote);
      },
    };
  };

  const view = (pane: PaneController, other: PaneController) => {
    const why = reasons(pane, other);
    return (
      <PaneView
        pane={pane}
        split={split}
        onRecover={(action) => props.onRecover(pane.paneId, action)}
        onRefreshAccounts={props.refreshAccounts}
        onCommand={(command, rows) => runCommand(pane, other, command, rows)}
        onUploadFiles={() => startUpload(pane, "files")}
        onUploadFolder={() => startUpload(pane, "folder")}
        onDeleteVersions={(rows) => {
          if (props.flows && pane.target) props.flows.deleteVersions(pane.paneId, pane.target, rows);
          else pane.setActionNote(notYetAvailableNote);
        }}
        onCopyVersionId={(id) =>
          writeClipboard(id).then(
            () => pane.setActionNote(copiedVersionIdNote),
            () => clipboardFailed(pane),
          )
        }
        copyDrag={copyDragFor(pane, other)}
        copyReason={why.copy}
        moveReason={why.move}
        copyShortcut="F5"
        moveShortcut="F6"
        uploadShortcut={`${modifier}+U`}
        deleteShortcut={deleteShortcutText(platform)}
        deleteKeyshortcuts={deleteShortcutKey(platform)}
        deleteBusyReason={props.flows?.deleteBusyReason ?? null}
        onShowSidebar={props.onShowSidebar}
        firstRun={props.firstRun}
        hasAccounts={props.hasAccounts}
        onAddAccount={props.onAddAccount}
        onFocusSidebar={props.onFocusSidebar}
      />
    );
  };

  const presignPane = presign && panes[presign.paneId].scope === presign.scope ? panes[presign.paneId] : null;
  const presignOpen = !!(presign && presignPane?.currentLabel);
  const onDialogChange = props.onDialogChange;
  useEffect(() => onDialogChange?.(presignOpen), [presignOpen, onDialogChange]);
  const dialog = presign && presignPane?.currentLabel && (
    <ShareLinkDialog
      accountContextId={presign.accountContextId}
      accountLabel={presignPane.currentLabel}
      accountStatus={presignPane.currentAccount?.status}
      accountLastConnectedAt={presignPane.currentAccount?.lastConnectedAt ?? null}
      accountEndpoint={presignPane.currentAccount?.endpoint?.url ?? null}
      bucket={presign.bucket}
      objectKey={presign.key}
      onRecover={(action) => props.onRecover(presign.paneId, action)}
      onClose={() => setPresign(null)}
      writeClipboard={props.writeClipboard}
    />
  );

  if (!browserShown) return null;
  if (!split) {
    // A shell that does not make room for the details gets a block holding both columns.
    const single = detailsOpen && !onDetailsChange ? <div data-pane-with-details="">{view(a, b)}</div> : view(a, b);
    return (
      <ObjectDragContext.Provider value={dragStore}>
        {single}
        {dialog}
      </ObjectDragContext.Provider>
    );
  }

  const section = (pane: PaneController, other: PaneController, digit: string): ReactNode => {
    const active = props.split.activeId === pane.paneId;
    const classes = ["pane", active ? "pane--active" : "", pane.detailsKey !== null && pane.currentLabel ? "pane--with-details" : ""];
    return (
      <section
        className={classes.filter(Boolean).join(" ")}
        data-pane={pane.paneId}
        aria-label={paneNames[pane.paneId]}
        aria-current={active ? true : undefined}
        aria-keyshortcuts={`${platform === "mac" ? "Meta" : "Control"}+${digit}`}
        tabIndex={-1}
        onMouseDown={() => props.split.activate(pane.paneId)}
        onFocus={() => props.split.activate(pane.paneId)}
      >
        {view(pane, other)}
      </section>
    );
  };

  return (
    <ObjectDragContext.Provider value={dragStore}>
      <main className="panes" style={{ gridTemplateColumns: panesColumns(props.split.ratio) }}>
        {section(a, b, "1")}
        <PaneDivider
          ratio={props.split.ratio}
          step={props.split.keyStep}
          min={props.split.minRatio}
          max={props.split.maxRatio}
          onRatioChange={props.split.setRatio}
        />
        {section(b, a, "2")}
      </main>
      {dialog}
      <DragGhost />
    </ObjectDragContext.Provider>
  );
}

/** What a drag of these rows carries: the copyable keys and folders below the pane's prefix. */
export function dragPayload(pane: Pick<PaneController, "paneId" | "nav">, rows: readonly GridRow[]): DragPayload | null {
  const { accountContextId, bucket, prefix } = pane.nav;
  if (accountContextId === null || bucket === null) return null;
  const under = rows.filter((r) => r.kind !== "deleted" && r.key.startsWith(prefix) && r.key !== prefix);
  if (under.length === 0) return null;
  return {
    sourcePaneId: pane.paneId,
    accountContextId,
    bucket,
    basePrefix: prefix,
    keys: under.filter((r) => r.kind === "object").map((r) => r.key),
    prefixes: under.filter((r) => r.kind === "prefix").map((r) => r.key),
    count: under.length,
  };
}

function useReportFallback(pane: PaneController, onFallback: WorkspaceExtraProps["onFallback"]) {
  const fallback = pane.browsing.fallback;
  const latest = useRef(onFallback);
  latest.current = onFallback;
  const paneId = pane.paneId;
  useEffect(() => {
    latest.current?.(paneId, fallback);
  }, [fallback, paneId]);
}

function usePaneErrors(pane: PaneController, props: WorkspaceProps, bucketsError: CoreError | null) {
  const error = pane.listing.error ?? bucketsError ?? pane.viewFailure?.error ?? pane.connectError;
  const handled = useRef(new Set<string>());
  const latest = useRef(props);
  latest.current = props;
  const { selectAccount, setStaleContext, dispatch } = pane;
  const accountId = pane.nav.accountContextId;
  useEffect(() => {
    if (!error) {
      handled.current.clear();
      return;
    }
    if (error.kind === "UnknownAccountContext" && error.accountContextId && !handled.current.has(error.accountContextId)) {
      const stale = error.accountContextId;
      handled.current.add(stale);
      selectAccount(null);
      setStaleContext(error);
      dispatch({ type: "forgetAccount", accountContextId: stale });
      latest.current.refreshAccounts();
    } else if (error.kind === "AccountMismatch" && accountId) {
      latest.current.onAccountMismatch(accountId);
    }
  }, [error, accountId, selectAccount, setStaleContext, dispatch]);
}
