import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { accountLabel, accountLabelById, ownText } from "./format";
import type { CoreError } from "./ipc/errors";
import { useAccounts, useBuckets, useSettings, useUpdateSettings } from "./ipc/queries";
import { useThemePreference } from "./settings/useThemePreference";
import { BannerSlot } from "./shell/BannerSlot";
import { ShellDialogs } from "./shell/ShellDialogs";
import { Sidebar } from "./shell/Sidebar";
import { Titlebar } from "./shell/Titlebar";
import { usePanes, type Panes } from "./shell/usePanes";
import { useShellAccounts } from "./shell/useShellAccounts";
import { useShellDialogs } from "./shell/useShellDialogs";
import { useShellFlows } from "./shell/useShellFlows";
import { useShellKeys } from "./shell/useShellKeys";
import { useShellUpdates } from "./shell/useShellUpdates";
import { useSidebar } from "./shell/useSidebar";
import { useSplitView } from "./shell/useSplitView";
import { emptyPlace, type PaneId } from "./shell/workspace";
import type { Fallback } from "./panes/navigation";
import { Workspace, type PaneLink } from "./panes/Workspace";
import { SyncView } from "./sync/SyncView";
import { useSyncChannel } from "./sync/useSyncChannel";
import { commandKeyLabel, usePlatform } from "./ui/platform";

export function App() {
  const { platform } = usePlatform();
  const accounts = useAccounts();
  const settings = useSettings();
  const dialogs = useShellDialogs(accounts.data);
  const { dialog, open: setDialog } = dialogs;
  const updates = useShellUpdates({
    settingsOpen: dialog.kind === "settings",
    updateCheckEnabled: settings.data?.updateCheckEnabled,
    openDialog: setDialog,
  });
  const theme = useThemePreference();
  const splitMutation = useUpdateSettings();
  // One sync subscription for the window's life; the sync view attaches to it while shown.
  const syncHub = useSyncChannel();

  const [view, setView] = useState<"browser" | "sync">("browser");
  const [windowFailure, setWindowFailure] = useState<CoreError | null>(null);
  const lastFocused = useRef<Record<PaneId, HTMLElement | null>>({ a: null, b: null });

  const sidebarButton = useRef<HTMLButtonElement>(null);
  const splitButton = useRef<HTMLButtonElement>(null);
  const settingsButton = useRef<HTMLButtonElement>(null);
  const sidebarRef = useRef<HTMLElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const [fallbacks, setFallbacks] = useState<Record<PaneId, Fallback | null>>({ a: null, b: null });
  const [detailsOpen, setDetailsOpen] = useState(false);
  const paneLink = useRef<PaneLink>(null);
  const panesRef = useRef<Panes | null>(null);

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

  const shellAccounts = useShellAccounts({
    accounts: accounts.data,
    refetchAccounts: () => void accounts.refetch(),
    panes: panesRef,
    activeId: split.activeId,
    openDialog: setDialog,
    setWindowFailure,
  });
  const [paneDialogOpen, setPaneDialogOpen] = useState(false);
  const shellFlows = useShellFlows({
    panes: panesRef,
    link: paneLink,
    dialogs,
    split: split.on,
    activeId: split.activeId,
    accounts: accountList,
    modifier: commandKeyLabel(platform),
    shortcut: { text: `${commandKeyLabel(platform)}+J`, keys: `${platform === "mac" ? "Meta" : "Control"}+J` },
    setWindowFailure,
    otherModalOpen: paneDialogOpen,
  });
  const { deletes, drops, transfers, flows, modalOpen, uploadHint } = shellFlows;
  const activeTransfers = transfers.queue.snapshot.aggregate.activeCount;
  const restart = () => updates.restart(activeTransfers);
  const panes = usePanes({
    accounts: accountList,
    split: split.on,
    browserShown: view === "browser",
    connectFaults: shellAccounts.connectFaults,
    connectPending: shellAccounts.connectPending,
    onAutoConnect: shellAccounts.autoConnect,
    onViewChanged: shellFlows.paneViewChanged,
  });
  panesRef.current = panes;
  const { reconnect, onRecover } = shellAccounts;

  const activePlace = panes.place(split.activeId);
  const activeAccount = accountList.find((a) => a.accountContextId === activePlace.accountContextId) ?? null;
  const mayBrowse = view === "browser" && activeAccount?.status === "Connected";
  const buckets = useBuckets(activeAccount?.accountContextId, mayBrowse);
  const openInPanes = panes.open;

  const selectAccount = useCallback(
    (id: string) => {
      setView("browser");
      openInPanes({ [split.activeId]: { ...emptyPlace, accountContextId: id } });
    },
    [openInPanes, split.activeId],
  );

  const openSettings = useCallback(() => setDialog({ kind: "settings" }), [setDialog]);
  const onFallback = useCallback(
    (paneId: PaneId, fallback: Fallback | null) => setFallbacks((old) => (old[paneId] === fallback ? old : { ...old, [paneId]: fallback })),
    [],
  );
  const onDetailsChange = useCallback((_paneId: PaneId, open: boolean) => setDetailsOpen(open), []);

  useShellKeys({
    modalOpen,
    platform,
    sidebar,
    split,
    openSettings: () => {
      settingsButton.current?.focus();
      openSettings();
    },
    upload: shellFlows.uploadIntoActive,
    transfers,
  });

  const { paneViewChanged } = shellFlows;
  const splitWasOn = useRef(split.on);
  useEffect(() => {
    if (splitWasOn.current && !split.on) {
      paneViewChanged("b");
      // The right pane went with the focus in it (the window narrowed): the split button takes it.
      const focused = document.activeElement;
      if (!focused || focused === document.body) splitButton.current?.focus();
    }
    splitWasOn.current = split.on;
  }, [split.on, paneViewChanged]);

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
  const activeFault = activeAccount ? shellAccounts.connectFaults.get(activeAccount.accountContextId) ?? null : null;
  const residue = shellAccounts.residue;

  const shownPanes: PaneId[] = view !== "browser" ? [] : split.on ? ["a", "b"] : ["a"];
  // A transfer confirmation shows only while its pane still has a bucket of a configured account.
  const paneShowsBucket = (paneId: PaneId) => {
    const place = panes.place(paneId);
    return shownPanes.includes(paneId) && place.bucket !== null && accountLabelById(accountList, place.accountContextId) !== null;
  };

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
      <BannerSlot
        updates={updates.updates}
        onRestart={restart}
        residue={residue}
        onDismissResidue={shellAccounts.dismissResidue}
        windowFailure={windowFailure}
        onDismissWindowFailure={() => setWindowFailure(null)}
        shownPanes={shownPanes}
        fallbacks={fallbacks}
        onDismissFallback={(paneId) => paneLink.current?.dismissFallback(paneId)}
        uploadHint={uploadHint}
        onDismissUploadHint={shellFlows.dismissUploadHint}
        split={split.on}
        activeId={split.activeId}
        deletes={deletes}
        labelOf={labelOf}
      />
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
          connectingIds={shellAccounts.connectPending}
          mismatchedId={shellAccounts.mismatchedAccountId}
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
            accountEndpoint: activeAccount?.endpoint?.url ?? null,
            connecting: !!activeAccount && shellAccounts.connectPending.has(activeAccount.accountContextId),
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
          <SyncView
            hub={syncHub}
            accounts={accountList}
            defaultAccountContextId={panes.place("a").accountContextId}
            onConnectAccount={shellAccounts.connectForView}
            connectingIds={shellAccounts.connectPending}
            onAddAccount={() => setDialog({ kind: "addAccount" })}
          />
        )}
        {/* The panes stay while the sync view shows, so coming back finds them where they were. */}
        <Workspace
          browserShown={view === "browser"}
          split={split}
          panes={panes.byId}
          onRecover={onRecover}
          refreshAccounts={() => void accounts.refetch()}
          onAccountMismatch={shellAccounts.setMismatched}
          firstRun={firstRun}
          hasAccounts={accountList.length > 0}
          onAddAccount={() => setDialog({ kind: "addAccount" })}
          onShowSidebar={sidebar.open ? undefined : sidebar.show}
          onFocusSidebar={sidebar.open ? focusSidebar : undefined}
          flows={flows}
          link={paneLink}
          onFallback={onFallback}
          onDetailsChange={onDetailsChange}
          onDialogChange={setPaneDialogOpen}
          onWindowFailure={setWindowFailure}
          bucketsError={buckets.error}
        />
      </div>
      {transfers.panel}
      {transfers.dialogs}

      <ShellDialogs
        dialogs={dialogs}
        accounts={accountList}
        labelOf={labelOf}
        settings={settings}
        updates={updates}
        onRestart={restart}
        activeTransfers={activeTransfers}
        theme={theme}
        deletes={deletes}
        pickers={shellFlows.pickers}
        paneShowsBucket={paneShowsBucket}
        onAccountAdded={(added) => openInPanes({ [split.activeId]: { ...emptyPlace, accountContextId: added.accountContextId } })}
        onMfaConnected={shellAccounts.onMfaConnected}
        onConfirmRemove={shellAccounts.confirmRemove}
      />
    </div>
  );
}
