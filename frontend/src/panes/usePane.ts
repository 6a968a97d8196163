import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { accountLabelById, type DisplayText } from "../format";
import { mergeRows, type GridRow } from "../grid/gridRow";
import { emptySelection, reconcileSelection, selectedRows, type GridSelection } from "../grid/selection";
import { filterAndSort, initialSort, summarizeRows, toggleSort, type SortColumn, type SortState } from "../grid/sortFilter";
import type { CoreError } from "../ipc/errors";
import { useBucketVersioning, useObjectDetails, useObjectVersions, type ObjectTarget } from "../ipc/queries";
import type { AccountView, ManualLocation } from "../ipc/types";
import type { ListingStatus } from "./listingState";
import {
  initialBrowsing,
  listingTarget,
  paneBrowsingReduce,
  restoreFallbackFor,
  viewScope,
  type BrowsingAction,
  type ListingTarget,
  type NavState,
  type PaneBrowsing,
} from "./navigation";
import { useDeletedListing, useObjectListing } from "./useStreamingListing";
import { deleteMarkerState, hasVersionHistory } from "./versions";
import type { PaneId, PanePlace } from "../shell/workspace";
import { applyOpenRequest } from "./openRequest";

export interface UsePaneProps {
  paneId: PaneId;
  enabled: boolean;
  initialNavigation: NavState;
  accounts: readonly AccountView[];
  accountsPending: boolean;
  connectFaults: ReadonlyMap<string, CoreError>;
  connectPending: ReadonlySet<string>;
  autoConnectTried: ReadonlySet<string>;
  onViewChanged(paneId: PaneId): void;
}

export type PaneAction = BrowsingAction | { type: "open"; place: PanePlace; locations: readonly ManualLocation[] };

function paneReduce(state: PaneBrowsing, action: PaneAction): PaneBrowsing {
  return action.type === "open" ? applyOpenRequest(state, action.place, action.locations) : paneBrowsingReduce(state, action);
}

export interface ViewFailure {
  error: CoreError;
  scope: string;
}

export function usePane(props: UsePaneProps) {
  const { paneId, enabled, accounts } = props;
  const [browsing, dispatch] = useReducer(paneReduce, props.initialNavigation, initialBrowsing);
  const nav = browsing.nav;
  const [filter, setFilter] = useState("");
  const [sort, setSort] = useState<SortState>(initialSort);
  const [selection, setSelection] = useState<GridSelection>(emptySelection);
  const [detailsKey, setDetailsKey] = useState<string | null>(null);
  const [showDeleted, setShowDeleted] = useState(false);
  // Each note has its own number, so the same text said again is shown again; its time keeps a
  // remounted pane from showing it anew.
  const [note, setNote] = useState({ text: "", seq: 0, at: 0 });
  const setActionNote = useCallback((text: string) => setNote((old) => ({ text, seq: old.seq + 1, at: Date.now() })), []);
  const settleActionNote = useCallback(
    (from: string, to: string) => setNote((old) => (old.text === from ? { text: to, seq: old.seq + 1, at: Date.now() } : old)),
    [],
  );
  const [staleContext, setStaleContext] = useState<CoreError | null>(null);
  const [failure, setFailure] = useState<ViewFailure | null>(null);

  const currentAccount = nav.accountContextId === null ? undefined : accounts.find((a) => a.accountContextId === nav.accountContextId);
  const currentLabel: DisplayText | null = accountLabelById(accounts, nav.accountContextId);
  const locations = useMemo(() => currentAccount?.locations ?? [], [currentAccount]);
  const openLocationId =
    nav.bucket === null || nav.root === "" ? null : (locations.find((l) => l.bucket === nav.bucket && l.prefix === nav.root)?.locationId ?? null);

  const disconnected = currentAccount?.status === "Disconnected";
  const autoConnectTarget = enabled && disconnected && currentAccount ? currentAccount.accountContextId : null;
  const connectError = disconnected && nav.accountContextId ? (props.connectFaults.get(nav.accountContextId) ?? null) : null;
  const connecting =
    autoConnectTarget !== null &&
    connectError === null &&
    (!props.autoConnectTried.has(autoConnectTarget) || props.connectPending.has(autoConnectTarget));
  const browseReady = !connecting && connectError === null && !(nav.accountContextId !== null && !currentAccount && props.accountsPending);

  const target = useMemo(() => listingTarget(nav), [nav]);
  const listingOn = browseReady && enabled;
  const objects = useObjectListing(target, listingOn);
  const versioning = useBucketVersioning(nav.accountContextId, nav.bucket, listingOn);
  const canShowDeleted = versioning.data === "Enabled" || versioning.data === "Suspended";
  const deleted = useDeletedListing(target, showDeleted && canShowDeleted && listingOn);
  const listing = objects.listing;
  const deletedListing = deleted.listing;
  const shownListingStatus: ListingStatus = browseReady ? listing.status : connectError ? "idle" : "loading";

  const allRows = useMemo(() => mergeRows(listing.rows, deletedListing.rows), [listing.rows, deletedListing.rows]);
  const rows = useMemo(() => filterAndSort(allRows, filter, sort), [allRows, filter, sort]);
  const totals = useMemo(() => summarizeRows(rows), [rows]);
  const selectedTargets = useMemo(() => selectedRows(selection, rows), [selection, rows]);

  // A reload of the folder (Refresh, or a finished transfer into it) starts again from no rows: the
  // selection waits for the listing to end before it lets go of the rows that did not come back.
  const listingBusy = listing.status === "loading" || listing.status === "streaming";
  useEffect(() => {
    if (listingBusy) return;
    setSelection((old) => reconcileSelection(old, rows));
  }, [rows, listingBusy]);

  const detailsTarget: ObjectTarget | null =
    enabled && detailsKey !== null && nav.accountContextId !== null && nav.bucket !== null
      ? { accountContextId: nav.accountContextId, bucket: nav.bucket, key: detailsKey }
      : null;
  const details = useObjectDetails(detailsTarget);
  const versions = useObjectVersions(detailsTarget);
  const showVersions = versions.data ? hasVersionHistory(versions.data) : details.data?.versionId != null;
  const detailsDeleteMarker = deleteMarkerState(versions.data);

  const scope = viewScope(nav);
  const viewChanged = useRef(props.onViewChanged);
  viewChanged.current = props.onViewChanged;
  const firstScope = useRef(true);
  useEffect(() => {
    if (firstScope.current) {
      firstScope.current = false;
      return;
    }
    setSelection(emptySelection);
    setFilter("");
    setDetailsKey(null);
    setActionNote("");
    viewChanged.current(paneId);
  }, [scope, paneId]);

  useEffect(() => {
    setShowDeleted(false);
  }, [nav.accountContextId, nav.bucket]);

  // A reopened place that has gone falls back to one that is still there.
  const sameTarget =
    listing.target !== null &&
    listing.target.accountContextId === nav.accountContextId &&
    listing.target.bucket === nav.bucket &&
    listing.target.prefix === nav.prefix;
  useEffect(() => {
    if (!browsing.restored || nav.bucket === null || !sameTarget) return;
    if (listing.status === "complete" && listing.rows.length === 0 && nav.prefix !== nav.root) dispatch({ type: "folderVanished" });
    else if (listing.status === "error" && listing.error) {
      const fallback = restoreFallbackFor(listing.error, nav);
      if (fallback === "closeBucket") dispatch({ type: "bucketVanished" });
      else if (fallback === "toRoot") dispatch({ type: "folderUnreadable" });
    }
  }, [browsing.restored, nav, sameTarget, listing.status, listing.rows.length, listing.error]);

  const selectAccount = useCallback(
    (id: string | null) => {
      setStaleContext(null);
      const locs = id === null ? [] : (accounts.find((a) => a.accountContextId === id)?.locations ?? []);
      dispatch({ type: "selectAccount", accountContextId: id, locations: locs });
    },
    [accounts],
  );

  const reloadObjects = objects.reload;
  const reloadDeleted = deleted.reload;
  const refreshObjects = objects.refresh;
  const refreshDeleted = deleted.refresh;
  const reload = useCallback(() => {
    reloadObjects();
    reloadDeleted();
  }, [reloadObjects, reloadDeleted]);

  // The latest view, for a refresh the shell asks for after a delete or a copy.
  const shown = useRef({ enabled, nav, detailsKey, details, versions });
  shown.current = { enabled, nav, detailsKey, details, versions };
  const refreshIfShowing = useCallback(
    (change: ListingTarget) => {
      const now = shown.current;
      // A pane that is not shown lists again, and reads its details again, once it is.
      if (!now.enabled) return;
      if (now.nav.accountContextId !== change.accountContextId || now.nav.bucket !== change.bucket) return;
      if (now.nav.prefix === change.prefix) {
        refreshObjects();
        refreshDeleted();
      }
      if (now.detailsKey !== null) {
        void now.details.refetch();
        void now.versions.refetch();
      }
    },
    [refreshObjects, refreshDeleted],
  );

  const fail = useCallback((error: CoreError, forScope?: string) => setFailure({ error, scope: forScope ?? scope }), [scope]);
  const viewFailure = failure !== null && failure.scope === scope ? failure : null;

  return {
    paneId,
    enabled,
    browsing,
    nav,
    target,
    scope,
    dispatch,
    selectAccount,
    selectBucket: (bucket: string) => dispatch({ type: "selectBucket", bucket }),
    openPrefix: (prefix: string) => dispatch({ type: "openPrefix", prefix }),
    goUp: () => dispatch({ type: "goUp" }),
    closeBucket: () => dispatch({ type: "closeBucket" }),
    dismissFallback: () => dispatch({ type: "dismissFallback" }),
    currentAccount,
    currentLabel,
    locations,
    openLocationId,
    connectError,
    connecting,
    browseReady,
    autoConnectTarget,
    filter,
    setFilter,
    sort,
    onSort: (column: SortColumn) => setSort((s) => toggleSort(s, column)),
    selection,
    setSelection,
    selectedTargets,
    detailsKey,
    setDetailsKey,
    showDeleted,
    setShowDeleted,
    canShowDeleted,
    listing,
    deletedListing,
    reloadObjects,
    reloadDeleted,
    shownListingStatus,
    allRows,
    rows: rows as readonly GridRow[],
    totals,
    details,
    versions,
    showVersions,
    detailsDeleteMarker,
    reload,
    refreshIfShowing,
    viewFailure,
    fail,
    clearFailure: () => setFailure(null),
    actionNote: note.text,
    actionNoteSeq: note.seq,
    actionNoteAt: note.at,
    setActionNote,
    settleActionNote,
    staleContext,
    setStaleContext,
  };
}

export type PaneController = ReturnType<typeof usePane>;
