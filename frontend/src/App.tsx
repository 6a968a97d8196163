import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { AddAccountDialog } from "./accounts/AddAccountDialog";
import type { SourceTab } from "./accounts/addAccountForm";
import { LocationsDialog } from "./accounts/LocationsDialog";
import { MfaCodeDialog } from "./accounts/MfaCodeDialog";
import { useConnectAccount, useRemoveAccount, useSetLocations } from "./accounts/useAccountCommands";
import { ErrorNotice } from "./errors/ErrorNotice";
import type { RecoveryAction } from "./errors/presentError";
import { accountLabel, accountLabelById, ownText, truncateMiddle, type DisplayText } from "./format";
import * as ipc from "./ipc/commands";
import { toCoreError, type CoreError } from "./ipc/errors";
import { queryKeys, useAccounts, useAppInfo, useBuckets, useRefreshAppInfoWhen, useSettings, useUpdateSettings } from "./ipc/queries";
import type { AccountView, UpdateSettingsRequest } from "./ipc/types";
import { SettingsDialog } from "./settings/SettingsDialog";
import { useThemePreference } from "./settings/useThemePreference";
import { useUpdateCheck } from "./settings/useUpdateCheck";
import { shellKeyAction } from "./shell/shortcuts";
import { Sidebar } from "./shell/Sidebar";
import { Titlebar } from "./shell/Titlebar";
import { useSidebar } from "./shell/useSidebar";
import { useSplitView } from "./shell/useSplitView";
import { emptyPlace, type OpenRequest, type PaneId, type PanePlace } from "./shell/workspace";
import { DeleteConfirmDialog } from "./delete/DeleteConfirmDialog";
import { DeleteProgressBanner } from "./delete/DeleteProgressBanner";
import { DeleteResultDialog } from "./delete/DeleteResultDialog";
import { deleteAlreadyRunningNote, objectsIntent } from "./delete/deleteTexts";
import { useDeleteFlow } from "./delete/useDeleteFlow";
import type { GridRow } from "./grid/gridRow";
import type { VersionRow } from "./ipc/types";
import type { Fallback, ListingTarget } from "./panes/navigation";
import { restoreFallbackText } from "./panes/restoreFallbackText";
import { versionDeleteSelection, versionSelectionCounts } from "./panes/versions";
import { Workspace, type PaneFlows, type PaneLink } from "./panes/Workspace";
import { DownloadConfirmDialog, UploadConfirmDialog } from "./pickers/TransferConfirmDialogs";
import { dropNoBucketHint, dropsWaitingHint } from "./pickers/transferConfirmTexts";
import { useTransferPickers, type ConfirmDownload, type ConfirmUpload } from "./pickers/useTransferPickers";
import { useWindowDrops } from "./pickers/useWindowDrops";
import { useTransfersShell } from "./transfers/useTransfersShell";
import { ConfirmDialog } from "./ui/ConfirmDialog";
import { EmptyState } from "./ui/EmptyState";
import { commandKeyLabel, usePlatform } from "./ui/platform";

type Dialog =
  | { kind: "none" }
  | { kind: "settings" }
  | { kind: "addAccount"; initialTab?: SourceTab }
  | { kind: "mfa"; accountContextId: string; mfaSerial: string }
  | { kind: "removeAccount"; account: AccountView }
  | { kind: "locations"; accountContextId: string; mode: "list" | "add" }
  | ConfirmDownload
  | ConfirmUpload;

const paneNames: Record<PaneId, string> = { a: "Left pane", b: "Right pane" };
const noDialog: Dialog = { kind: "none" };

export function App() {
  const client = useQueryClient();
  const { platform } = usePlatform();
  const accounts = useAccounts();
  const settings = useSettings();
  const [dialog, setDialog] = useState<Dialog>(noDialog);
  useRefreshAppInfoWhen(dialog.kind === "settings");
  const info = useAppInfo();
  const theme = useThemePreference();
  const updates = useUpdateCheck();
  const connect = useConnectAccount();
  const remove = useRemoveAccount();
  const setLocations = useSetLocations();
  const updateChecksMutation = useUpdateSettings();
  const splitMutation = useUpdateSettings();
  const trayMutation = useUpdateSettings();

  const [view, setView] = useState<"browser" | "sync">("browser");
  const [windowFailure, setWindowFailure] = useState<CoreError | null>(null);
  const [residue, setResidue] = useState<{ warning: string; label: DisplayText } | null>(null);
  const [connectFaults, setConnectFaults] = useState<ReadonlyMap<string, CoreError>>(new Map());
  const autoConnectTried = useRef(new Set<string>());
  const [mismatchedAccountId, setMismatched] = useState<string | null>(null);
  const [places, setPlaces] = useState<Record<PaneId, PanePlace>>({ a: emptyPlace, b: emptyPlace });
  const [openRequest, setOpenRequest] = useState<OpenRequest | null>(null);
  const [reload, setReload] = useState<Record<PaneId, number>>({ a: 0, b: 0 });
  const openSeq = useRef(0);
  const lastFocused = useRef<Record<PaneId, HTMLElement | null>>({ a: null, b: null });

  const sidebarButton = useRef<HTMLButtonElement>(null);
  const splitButton = useRef<HTMLButtonElement>(null);
  const settingsButton = useRef<HTMLButtonElement>(null);
  const sidebarRef = useRef<HTMLElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const [uploadHint, setUploadHint] = useState("");
  const [fallbacks, setFallbacks] = useState<Record<PaneId, Fallback | null>>({ a: null, b: null });
  const [detailsOpen, setDetailsOpen] = useState(false);
  const paneLink = useRef<PaneLink>(null);
  // The pane that started the delete; its failures and notes go there.
  const deleteOwner = useRef<PaneId | null>(null);
  const deletes = useDeleteFlow({
    onError: (error, scope) => paneLink.current?.fail(deleteOwner.current ?? "a", error, scope),
    onNote: (text) => paneLink.current?.note(deleteOwner.current ?? "a", text),
    onFinished: (scope) => paneLink.current?.refreshIfShowing(scope),
  });
  const pickers = useTransferPickers({
    openDialog: setDialog,
    setWindowFailure,
    clearPaneFailure: (paneId) => paneLink.current?.clearFailure(paneId),
    paneFailure: (paneId, error, target) => paneLink.current?.fail(paneId, error, target),
    paneNote: (paneId, text) => paneLink.current?.note(paneId, text),
    setUploadHint,
    onUploadQueued: () => transfersShell.current?.reveal(),
  });
  const drops = useWindowDrops();
  const transfersShell = useRef<{ reveal(): void } | null>(null);

  const accountList = useMemo(() => accounts.data ?? [], [accounts.data]);
  const labelOf = useCallback(
    (id: string | null) => accountLabelById(accountList, id) ?? ownText("Account no longer configured"),
    [accountList],
  );

  const sidebar = useSidebar(useCallback(() => requestAnimationFrame(() => sidebarButton.current?.focus()), []));

  const focusPaneElement = useCallback((paneId: PaneId) => {
    const section = bodyRef.current?.querySelector<HTMLElement>(`[data-pane="${paneId}"]`);
    const remembered = lastFocused.current[paneId];
    const candidates = [
      remembered && remembered.isConnected && section?.contains(remembered) ? remembered : null,
      section?.querySelector<HTMLElement>('[role="grid"]') ?? null,
      section ?? null,
    ];
    for (const el of candidates) {
      el?.focus();
      if (el && document.activeElement === el) return;
    }
    splitButton.current?.focus();
  }, []);

  const persistSplit = useCallback(
    async (next: { on: boolean; ratio: number }) =>
      (await splitMutation.mutateAsync({ updateCheckEnabled: null, splitView: next })).splitView,
    // The mutation object changes every render; its mutateAsync does not.
    [splitMutation.mutateAsync],
  );
  const onSplitToggled = useCallback(
    (on: boolean) => {
      if (on) requestAnimationFrame(() => focusPaneElement("a"));
      else splitButton.current?.focus();
    },
    [focusPaneElement],
  );
  const split = useSplitView({
    stored: settings.data?.splitView,
    onPersist: persistSplit,
    onToggled: onSplitToggled,
    onFocusPane: focusPaneElement,
  });

  const transfers = useTransfersShell({
    places,
    split: split.on,
    accounts: accountList,
    modifier: commandKeyLabel(platform),
    shortcut: { text: `${commandKeyLabel(platform)}+J`, keys: `${platform === "mac" ? "Meta" : "Control"}+J` },
    link: paneLink,
  });
  transfersShell.current = transfers;
  const [paneDialogOpen, setPaneDialogOpen] = useState(false);
  const modalOpen = dialog.kind !== "none" || paneDialogOpen || deletes.dialogOpen || transfers.dialogOpen;

  const activePlace = places[split.activeId];
  const activeAccount = accountList.find((a) => a.accountContextId === activePlace.accountContextId) ?? null;
  const mayBrowse = view === "browser" && activeAccount?.status === "Connected";
  const buckets = useBuckets(activeAccount?.accountContextId, mayBrowse);

  const openInPanes = useCallback((targets: Partial<Record<PaneId, PanePlace>>) => {
    setOpenRequest({ seq: ++openSeq.current, targets });
    setPlaces((old) => ({ ...old, ...targets }));
  }, []);

  const onPlace = useCallback((paneId: PaneId, place: PanePlace) => {
    setPlaces((old) => (samePlace(old[paneId], place) ? old : { ...old, [paneId]: place }));
  }, []);

  const panesShowing = useCallback(
    (id: string) => (["a", "b"] as const).filter((p) => places[p].accountContextId === id && (p === "a" || split.on)),
    [places, split.on],
  );

  const reconnect = useCallback(
    (id: string) => {
      setWindowFailure(null);
      setConnectFaults((old) => without(old, id));
      connect.run(id, {
        onSuccess: (view) => {
          // The connected view at once, so nothing shows the account as not connected until the list is read again.
          client.setQueryData<AccountView[]>(queryKeys.accounts(), (old) =>
            old?.map((a) => (a.accountContextId === view.accountContextId ? view : a)),
          );
          const shown = panesShowing(id);
          setReload((old) => ({ a: shown.includes("a") ? old.a + 1 : old.a, b: shown.includes("b") ? old.b + 1 : old.b }));
          if (places[split.activeId].accountContextId === id) void client.invalidateQueries({ queryKey: queryKeys.buckets(id) });
        },
        onError: (error) => {
          if (error.kind === "MfaRequired" && panesShowing(id).length > 0) {
            setDialog({ kind: "mfa", accountContextId: error.accountContextId ?? id, mfaSerial: error.mfaSerial ?? "" });
            return;
          }
          if (error.kind === "AccountMismatch") setMismatched(id);
          setConnectFaults((old) => new Map(old).set(id, error));
        },
      });
    },
    [client, connect, panesShowing, places, split.activeId],
  );

  // A pane that shows a Disconnected account is connected once per window.
  const autoConnect = useCallback(
    (id: string) => {
      if (autoConnectTried.current.has(id)) return;
      const account = accountList.find((a) => a.accountContextId === id);
      if (!account || account.status !== "Disconnected") return;
      autoConnectTried.current.add(id);
      reconnect(id);
    },
    [accountList, reconnect],
  );
  useEffect(() => {
    for (const p of ["a", "b"] as const) {
      const id = places[p].accountContextId;
      if (id && (p === "a" || split.on)) autoConnect(id);
    }
  }, [places, split.on, autoConnect]);

  // The locations dialog closes by itself when its account is gone.
  useEffect(() => {
    if (dialog.kind === "locations" && accounts.data && !accounts.data.some((a) => a.accountContextId === dialog.accountContextId)) {
      setDialog(noDialog);
    }
  }, [accounts.data, dialog]);

  // An account that is gone is no longer the mismatched one.
  useEffect(() => {
    if (mismatchedAccountId && accounts.data && !accounts.data.some((a) => a.accountContextId === mismatchedAccountId)) {
      setMismatched(null);
    }
  }, [accounts.data, mismatchedAccountId]);

  const selectAccount = useCallback(
    (id: string) => {
      setView("browser");
      openInPanes({ [split.activeId]: { ...emptyPlace, accountContextId: id } });
    },
    [openInPanes, split.activeId],
  );

  const onRecover = useCallback(
    (paneId: PaneId, action: RecoveryAction) => {
      const id = places[paneId].accountContextId;
      switch (action.kind) {
        case "submitMfa":
          setDialog({ kind: "mfa", accountContextId: action.accountContextId, mfaSerial: action.mfaSerial });
          break;
        case "connect":
        case "reauthenticate":
          if (id) reconnect(id);
          break;
        case "editCredentials":
        case "addAccount":
          setDialog({ kind: "addAccount" });
          break;
        case "removeAccount": {
          const account = accountList.find((a) => a.accountContextId === id);
          if (account) setDialog({ kind: "removeAccount", account });
          break;
        }
        case "refreshAccounts":
          void accounts.refetch();
          break;
        default:
          break;
      }
    },
    [accountList, accounts, places, reconnect],
  );

  const confirmRemove = (account: AccountView) => {
    setDialog(noDialog);
    const label = accountLabel(account);
    const id = account.accountContextId;
    const cleared = Object.fromEntries(panesShowing(id).map((p) => [p, emptyPlace])) as Partial<Record<PaneId, PanePlace>>;
    if (Object.keys(cleared).length > 0) openInPanes(cleared);
    remove.mutate(id, {
      onSuccess: (reply) => setResidue(reply.cleanupWarning == null ? null : { warning: reply.cleanupWarning, label }),
      onError: (error) => setWindowFailure(toCoreError(error)),
    });
  };

  const openSettings = useCallback(() => setDialog({ kind: "settings" }), []);
  const onFallback = useCallback(
    (paneId: PaneId, fallback: Fallback | null) => setFallbacks((old) => (old[paneId] === fallback ? old : { ...old, [paneId]: fallback })),
    [],
  );
  const onDetailsChange = useCallback((_paneId: PaneId, open: boolean) => setDetailsOpen(open), []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (modalOpen) return;
      const action = shellKeyAction(event, platform);
      if (!action) return;
      switch (action.kind) {
        case "toggleSidebar":
          sidebar.toggle();
          break;
        case "toggleSplit":
          split.toggle();
          break;
        case "focusPane":
          if (!split.on) return;
          split.focusPane(action.paneId);
          break;
        case "openSettings":
          settingsButton.current?.focus();
          openSettings();
          break;
        case "upload":
          pickers.upload(split.activeId, targetOf(places[split.activeId]), "files");
          break;
        case "toggleTransfers":
          transfers.toggle();
          break;
        case "copyToOtherPane":
        case "moveToOtherPane":
          transfers.copies.fromShortcut(action.kind === "copyToOtherPane" ? "Copy" : "Move", split.activeId);
          break;
        default:
          return;
      }
      event.preventDefault();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [modalOpen, platform, sidebar, split, openSettings, pickers, places, transfers]);

  // A pane that moved elsewhere drops what was pending on it.
  const { dropPending: dropPendingDelete } = deletes;
  const { paneViewChanged: pickerViewChanged } = pickers;
  const { paneViewChanged: dropPendingCopy } = transfers.copies;
  const onPaneViewChanged = useCallback(
    (paneId: PaneId) => {
      if (deleteOwner.current === null || deleteOwner.current === paneId) dropPendingDelete();
      pickerViewChanged(paneId);
      dropPendingCopy(paneId);
      setUploadHint("");
      setDialog((d) => ((d.kind === "confirmDownload" || d.kind === "confirmUpload") && d.paneId === paneId ? noDialog : d));
    },
    [dropPendingDelete, pickerViewChanged, dropPendingCopy],
  );
  const splitWasOn = useRef(split.on);
  useEffect(() => {
    if (splitWasOn.current && !split.on) {
      onPaneViewChanged("b");
      // The right pane went with the focus in it (the window narrowed): the split button takes it.
      const focused = document.activeElement;
      if (!focused || focused === document.body) splitButton.current?.focus();
    }
    splitWasOn.current = split.on;
  }, [split.on, onPaneViewChanged]);

  // Dropped files wait while anything is on screen, then are offered for upload into the active pane.
  const { dropped, rejected: droppedRejected, consume: consumeDrops } = drops;
  useEffect(() => {
    if (dropped === null) return;
    if (modalOpen) {
      setUploadHint(dropsWaitingHint(dropped.length, droppedRejected));
      return;
    }
    consumeDrops();
    const target = targetOf(places[split.activeId]);
    if (target === null) {
      setUploadHint(dropNoBucketHint);
      return;
    }
    setUploadHint("");
    setDialog({ kind: "confirmUpload", paneId: split.activeId, target, sources: dropped });
  }, [dropped, droppedRejected, consumeDrops, modalOpen, places, split.activeId]);

  const startDelete = (paneId: PaneId, target: ListingTarget, selection: Parameters<typeof deletes.begin>[1], intent = objectsIntent) => {
    if (deletes.locked) {
      paneLink.current?.note(paneId, deleteAlreadyRunningNote);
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


  const focusSidebar = useCallback((section: "accounts" | "buckets") => {
    const nav = sidebarRef.current;
    if (!nav) return;
    const first = (list: string) => nav.querySelector<HTMLElement>(`ul[aria-labelledby="${list}-heading"] button`);
    const accountsFirst = section === "accounts" ? first("accounts") : null;
    (accountsFirst ?? first("buckets") ?? first("locations") ?? first("accounts") ?? nav.querySelector<HTMLElement>("button"))?.focus();
  }, []);

  const rememberFocus = (event: React.FocusEvent<HTMLDivElement>) => {
    const pane = (event.target as HTMLElement).closest<HTMLElement>("[data-pane]");
    const id = pane?.dataset.pane;
    if (id === "a" || id === "b") lastFocused.current[id] = event.target as HTMLElement;
  };

  const activeLocations = activeAccount?.locations ?? [];
  const listDenied = (buckets.error ?? null)?.kind === "AccessDenied";
  const showLocations = !!activeAccount && (activeLocations.length > 0 || listDenied);
  const coveredByLocations = new Set(activeLocations.filter((l) => l.prefix === "").map((l) => l.bucket));
  const openLocations = (mode: "list" | "add") =>
    activeAccount && setDialog({ kind: "locations", accountContextId: activeAccount.accountContextId, mode });

  const firstRun = !accounts.isLoading && !accounts.error && accountList.length === 0;
  const activeFault = activeAccount ? connectFaults.get(activeAccount.accountContextId) ?? null : null;
  const settingsUpdate = (mutation: typeof trayMutation, request: UpdateSettingsRequest) => mutation.mutate(request);

  const shownPanes: PaneId[] = view !== "browser" ? [] : split.on ? ["a", "b"] : ["a"];
  // A transfer confirmation shows only while its pane still has a bucket of a configured account.
  const paneShowsBucket = (paneId: PaneId) =>
    shownPanes.includes(paneId) && places[paneId].bucket !== null && accountLabelById(accountList, places[paneId].accountContextId) !== null;

  const bodyClass = [
    "shell__body",
    split.on && view === "browser" ? "shell__body--split" : "",
    !split.on && view === "browser" && detailsOpen ? "shell__body--with-details" : "",
    sidebar.open ? "" : "shell__body--no-sidebar",
  ]
    .filter(Boolean)
    .join(" ");

  return (
    <div className={drops.hovering ? "shell shell--drop-target" : "shell"} data-testid="app">
      <Titlebar
        sidebarOpen={sidebar.open}
        onToggleSidebar={sidebar.toggle}
        split={split}
        syncShown={view === "sync"}
        onToggleSync={() => setView((v) => (v === "sync" ? "browser" : "sync"))}
        theme={theme.preference}
        onThemeChange={theme.setPreference}
        onOpenSettings={openSettings}
        refs={{ sidebar: sidebarButton, split: splitButton, settings: settingsButton }}
      />
      <div className="banner-slot">
        <p className="visually-hidden" role="status" aria-label="Account removal">
          {residue ? `${truncateMiddle(residue.warning, 400)} Removed account: ${residue.label}.` : ""}
        </p>
        {residue && (
          <div className="banner banner--warning" data-testid="account-removal-residue">
            <div className="banner__body">
              <p className="banner__title">{truncateMiddle(residue.warning, 400)}</p>
              <p className="banner__meta">Removed account: {residue.label}</p>
            </div>
            <div className="banner__actions">
              <button type="button" className="btn btn--quiet" aria-label="Dismiss the account removal message" onClick={() => setResidue(null)}>
                Dismiss
              </button>
            </div>
          </div>
        )}
        {windowFailure && (
          <div className="banner-slot__notice" data-testid="window-action-failure">
            <ErrorNotice error={windowFailure} onDismiss={() => setWindowFailure(null)} />
          </div>
        )}
        {shownPanes.map((paneId) => {
          const fallback = fallbacks[paneId];
          const text = fallback ? restoreFallbackText(fallback) : "";
          return (
            <div key={paneId}>
              <p className="visually-hidden" role="status" aria-label="Navigation status">
                {text}
              </p>
              {fallback && (
                <div className="banner banner--warning" data-testid="restore-fallback-note">
                  <div className="banner__body">
                    <p className="banner__title">{text}</p>
                    {split.on && <p className="banner__meta">{paneNames[paneId]}</p>}
                  </div>
                  <div className="banner__actions">
                    <button
                      type="button"
                      className="btn btn--quiet"
                      aria-label="Dismiss the navigation message"
                      onClick={() => paneLink.current?.dismissFallback(paneId)}
                    >
                      Dismiss
                    </button>
                  </div>
                </div>
              )}
            </div>
          );
        })}
        <p className="visually-hidden" role="status" aria-label="Upload status">
          {uploadHint}
        </p>
        {uploadHint !== "" && (
          <div className="banner banner--warning" data-testid="upload-hint">
            <div className="banner__body">
              <p className="banner__title">{uploadHint}</p>
            </div>
            <div className="banner__actions">
              <button type="button" className="btn btn--quiet" aria-label="Dismiss the upload message" onClick={() => setUploadHint("")}>
                Dismiss
              </button>
            </div>
          </div>
        )}
        <p className="visually-hidden" role="status" aria-label="Active pane">
          {split.on ? `${paneNames[split.activeId]} is active.` : ""}
        </p>
        {deletes.flow.kind === "running" && (
          <DeleteProgressBanner
            bucket={deletes.flow.scope.bucket}
            accountLabel={labelOf(deletes.flow.scope.accountContextId)}
            intent={deletes.flow.intent}
            deleted={deletes.flow.deleted}
            failed={deletes.flow.failed}
            total={deletes.flow.total}
            cancelling={deletes.flow.cancelling}
            onCancel={deletes.cancel}
          />
        )}
      </div>
      <div ref={bodyRef} className={bodyClass} onFocus={rememberFocus}>
        <Sidebar
          ref={sidebarRef}
          open={sidebar.open}
          accounts={accounts.data}
          accountsLoading={accounts.isLoading}
          accountsError={accounts.error}
          onRetryAccounts={() => void accounts.refetch()}
          onRecover={(action) => onRecover(split.activeId, action)}
          selectedAccountId={activePlace.accountContextId}
          onSelectAccount={selectAccount}
          onAddAccount={() => setDialog({ kind: "addAccount" })}
          onReconnect={reconnect}
          onRemove={(account) => setDialog({ kind: "removeAccount", account })}
          connectingIds={connect.pending}
          mismatchedId={mismatchedAccountId}
          syncShown={view === "sync"}
          onShowSync={() => setView("sync")}
          onManageLocations={(account) => setDialog({ kind: "locations", accountContextId: account.accountContextId, mode: "list" })}
          locations={
            showLocations && activeAccount
              ? {
                  locations: activeLocations,
                  accountLabel: accountLabel(activeAccount),
                  selectedId: activePlace.locationId,
                  onSelect: (location) => {
                    setView("browser");
                    openInPanes({
                      [split.activeId]: {
                        accountContextId: activeAccount.accountContextId,
                        bucket: location.bucket,
                        prefix: location.prefix,
                        locationId: location.locationId,
                      },
                    });
                  },
                  onAdd: () => openLocations("add"),
                }
              : null
          }
          buckets={{
            buckets: buckets.data,
            loading: mayBrowse && buckets.isLoading,
            error: buckets.error ?? activeFault,
            accountLabel: activeAccount ? accountLabel(activeAccount) : null,
            accountStatus: activeAccount?.status,
            accountLastConnectedAt: activeAccount?.lastConnectedAt ?? null,
            connecting: !!activeAccount && connect.pending.has(activeAccount.accountContextId),
            selected: activePlace.locationId == null ? activePlace.bucket : null,
            onSelect: (bucket) => {
              setView("browser");
              if (activeAccount) {
                openInPanes({ [split.activeId]: { ...emptyPlace, accountContextId: activeAccount.accountContextId, bucket } });
              }
            },
            onRetry: () => void buckets.refetch(),
            onRecover: (action) => onRecover(split.activeId, action),
            coveredByLocations,
            hasLocations: activeLocations.length > 0,
            onAddLocation: () => openLocations("add"),
          }}
        />
        {view === "sync" && (
          <main className="main">
            <EmptyState icon="sync" title="Sync jobs" hint="Sync jobs keep a folder on this computer in step with a bucket prefix." />
          </main>
        )}
        {/* The panes stay while the sync view shows, so coming back finds them where they were. */}
        <Workspace
          browserShown={view === "browser"}
          split={split}
          accounts={accountList}
          open={openRequest}
          onPlace={onPlace}
          reload={reload}
          connectingIds={connect.pending}
          connectFaults={connectFaults}
          onAutoConnect={autoConnect}
          onRecover={onRecover}
          refreshAccounts={() => void accounts.refetch()}
          onAccountMismatch={setMismatched}
          firstRun={firstRun}
          hasAccounts={accountList.length > 0}
          onAddAccount={() => setDialog({ kind: "addAccount" })}
          onShowSidebar={sidebar.open ? undefined : sidebar.show}
          onFocusSidebar={sidebar.open ? focusSidebar : undefined}
          flows={flows}
          link={paneLink}
          onViewChanged={onPaneViewChanged}
          onFallback={onFallback}
          onDetailsChange={onDetailsChange}
          onDialogChange={setPaneDialogOpen}
          onWindowFailure={setWindowFailure}
          bucketsError={buckets.error}
        />
      </div>
      {transfers.panel}
      {transfers.dialogs}

      {dialog.kind === "settings" && (
        <SettingsDialog
          settings={settings.data}
          settingsError={settings.error}
          settingsLoading={settings.isLoading}
          saving={updateChecksMutation.isPending}
          saveError={updateChecksMutation.error}
          onToggleUpdateChecks={(on) => settingsUpdate(updateChecksMutation, { updateCheckEnabled: on })}
          trayAvailable={info.data?.trayAvailable}
          onToggleKeepRunningInTray={(on) => settingsUpdate(trayMutation, { updateCheckEnabled: null, keepRunningInTray: on })}
          traySaving={trayMutation.isPending}
          trayError={trayMutation.error}
          theme={theme.preference}
          onThemeChange={theme.setPreference}
          appVersion={info.data?.appVersion ?? null}
          updates={updates}
          onRestart={() => void ipc.updatesRelaunch()}
          onRetrySettings={() => void settings.refetch()}
          onClose={() => setDialog(noDialog)}
        />
      )}
      {dialog.kind === "addAccount" && (
        <AddAccountDialog
          accounts={accountList}
          initialTab={dialog.initialTab}
          onClose={() => setDialog(noDialog)}
          onAdded={(view) => {
            client.setQueryData<AccountView[]>(queryKeys.accounts(), (old) =>
              old && !old.some((a) => a.accountContextId === view.accountContextId) ? [...old, view] : old,
            );
            openInPanes({ [split.activeId]: { ...emptyPlace, accountContextId: view.accountContextId } });
          }}
        />
      )}
      {dialog.kind === "mfa" && (
        <MfaCodeDialog
          accountContextId={dialog.accountContextId}
          mfaSerial={dialog.mfaSerial}
          accountLabel={accountLabelById(accountList, dialog.accountContextId) ?? ownText("This account")}
          onClose={() => setDialog(noDialog)}
          onConnected={(account) => {
            const id = account.accountContextId;
            const shown = panesShowing(id);
            if (shown.length > 0) {
              setWindowFailure(null);
              setConnectFaults((old) => without(old, id));
              setReload((old) => ({ a: shown.includes("a") ? old.a + 1 : old.a, b: shown.includes("b") ? old.b + 1 : old.b }));
              void client.invalidateQueries({ queryKey: queryKeys.buckets(id) });
            } else {
              openInPanes({ [split.activeId]: { ...emptyPlace, accountContextId: id } });
            }
          }}
        />
      )}
      {dialog.kind === "locations" && (() => {
        const account = accountList.find((a) => a.accountContextId === dialog.accountContextId);
        if (!account) return null;
        return (
          <LocationsDialog
            locations={account.locations}
            accountLabel={accountLabel(account)}
            initialMode={dialog.mode}
            awsNaming={account.endpoint == null}
            onSave={(list) => setLocations.mutateAsync({ accountContextId: account.accountContextId, locations: list })}
            onClose={() => setDialog(noDialog)}
          />
        );
      })()}
      {dialog.kind === "confirmDownload" && paneShowsBucket(dialog.paneId) && (
        <DownloadConfirmDialog
          dialog={dialog}
          paneLabel={labelOf(dialog.target.accountContextId)}
          onConfirm={() => {
            setDialog(noDialog);
            pickers.confirmDownload(dialog);
          }}
          onClose={() => setDialog(noDialog)}
        />
      )}
      {dialog.kind === "confirmUpload" && paneShowsBucket(dialog.paneId) && (
        <UploadConfirmDialog
          dialog={dialog}
          paneLabel={labelOf(dialog.target.accountContextId)}
          onConfirm={() => {
            setDialog(noDialog);
            pickers.confirmUpload(dialog);
          }}
          onClose={() => setDialog(noDialog)}
        />
      )}
      {(deletes.flow.kind === "planning" || deletes.flow.kind === "confirming") && (
        <DeleteConfirmDialog
          plan={deletes.flow.kind === "confirming" ? deletes.flow.plan : null}
          intent={deletes.flow.intent}
          bucket={deletes.flow.scope.bucket}
          accountLabel={labelOf(deletes.flow.scope.accountContextId)}
          typed={deletes.flow.kind === "confirming" ? deletes.flow.typed : ""}
          rejected={deletes.flow.kind === "confirming" ? deletes.flow.rejected : null}
          submitting={deletes.flow.kind === "confirming" && deletes.flow.submitting}
          onTyped={deletes.setTyped}
          onConfirm={deletes.confirm}
          onClose={deletes.close}
        />
      )}
      {deletes.flow.kind === "finished" && (
        <DeleteResultDialog
          bucket={deletes.flow.scope.bucket}
          accountLabel={labelOf(deletes.flow.scope.accountContextId)}
          intent={deletes.flow.intent}
          outcome={deletes.flow.outcome}
          deleted={deletes.flow.deleted}
          failures={deletes.flow.failures}
          onClose={deletes.close}
        />
      )}
      {dialog.kind === "removeAccount" && (
        <ConfirmDialog
          title="Remove this account?"
          description="Quorvane forgets the account and deletes its stored credentials from your keychain. Nothing in AWS changes, and no objects are deleted."
          scope={labelOf(dialog.account.accountContextId)}
          confirmLabel="Remove account"
          destructive
          onConfirm={() => confirmRemove(dialog.account)}
          onClose={() => setDialog(noDialog)}
        />
      )}
    </div>
  );
}

function targetOf(place: PanePlace): ListingTarget | null {
  if (place.accountContextId === null || place.bucket === null) return null;
  return { accountContextId: place.accountContextId, bucket: place.bucket, prefix: place.prefix };
}

function samePlace(x: PanePlace, y: PanePlace): boolean {
  return x.accountContextId === y.accountContextId && x.bucket === y.bucket && x.prefix === y.prefix && x.locationId === y.locationId;
}

function without<K, V>(map: ReadonlyMap<K, V>, key: K): ReadonlyMap<K, V> {
  if (!map.has(key)) return map;
  const next = new Map(map);
  next.delete(key);
  return next;
}
