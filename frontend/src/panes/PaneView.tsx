import type { ReactNode } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import type { RecoveryAction } from "../errors/presentError";
import { ObjectGrid, type CopyDrag } from "../grid/ObjectGrid";
import type { GridRow } from "../grid/gridRow";
import { deletedObjectReason, type GridCommand } from "../grid/objectActions";
import type { VersionRow } from "../ipc/types";
import { EmptyState } from "../ui/EmptyState";
import { narrowWindowQuery, useMediaQuery } from "../ui/useMediaQuery";
import { Breadcrumbs } from "./Breadcrumbs";
import { DetailsPanel, type DetailsActions } from "./DetailsPanel";
import { paneNames } from "./navigation";
import { PaneNote } from "./PaneNote";
import { PaneToolbar } from "./PaneToolbar";
import { deletedListingErrorText } from "./restoreFallbackText";
import type { PaneController } from "./usePane";
import { VersionsList } from "./VersionsList";

export interface PaneViewProps {
  pane: PaneController;
  split: boolean;
  onRecover(action: RecoveryAction): void;
  onRefreshAccounts(): void;
  onCommand(command: GridCommand, rows: GridRow[]): void;
  onUploadFiles(): void;
  onUploadFolder(): void;
  onDeleteVersions(rows: VersionRow[]): void;
  onCopyVersionId(id: string): void;
  copyReason: string | null;
  moveReason: string | null;
  copyDrag?: CopyDrag;
  copyShortcut: string;
  moveShortcut: string;
  uploadShortcut: string;
  deleteShortcut: string;
  deleteKeyshortcuts: string;
  deleteBusyReason: string | null;
  onShowSidebar?: () => void;
  firstRun: boolean;
  hasAccounts: boolean;
  onAddAccount(): void;
  onFocusSidebar?: (section: "accounts" | "buckets") => void;
}

// One pane: a "main" element alone, a plain block inside its section when split; the details panel follows it.
export function PaneView(props: PaneViewProps) {
  const { pane } = props;
  const narrow = useMediaQuery(narrowWindowQuery);
  const { nav } = pane;
  const label = pane.currentLabel;
  const frame = (content: ReactNode) =>
    props.split ? (
      <div data-pane-main="">{content}</div>
    ) : (
      <main className="main" data-pane-main="">
        {content}
      </main>
    );
  if (nav.bucket === null || pane.target === null || label === null) return frame(<EmptyPane {...props} />);

  const account = pane.currentAccount;
  const facts = {
    accountLabel: label,
    accountStatus: account?.status,
    accountLastConnectedAt: account?.lastConnectedAt ?? null,
    accountEndpoint: account?.endpoint?.url ?? null,
  };
  const onRows = (command: GridCommand) => () => props.onCommand(command, pane.selectedTargets);
  const gridLabel = props.split ? `Objects in the ${paneNames[pane.paneId].toLowerCase()}` : "Objects";

  let details: ReactNode = null;
  const key = pane.detailsKey;
  if (key !== null) {
    const row = pane.allRows.find((r) => r.key === key);
    let actions: DetailsActions | undefined;
    if (row) {
      actions = {
        onDownload: () => props.onCommand("download", [row]),
        onCopyKey: () => props.onCommand("copyKey", [row]),
        onPresign: row.kind === "object" ? () => props.onCommand("presign", [row]) : undefined,
        unavailableReason: row.kind === "deleted" ? deletedObjectReason : null,
      };
    }
    details = (
      <DetailsPanel
        objectKey={key}
        details={pane.details.data}
        loading={pane.details.isPending && pane.details.fetchStatus !== "idle"}
        error={pane.details.error}
        {...facts}
        hiddenByDeleteMarker={pane.detailsDeleteMarker}
        actions={actions}
        onRetry={() => void pane.details.refetch()}
        onRecover={props.onRecover}
        onClose={() => pane.setDetailsKey(null)}
      >
        {pane.showVersions && (
          <VersionsList
            key={key}
            list={pane.versions.data}
            loading={pane.versions.isPending && pane.versions.fetchStatus !== "idle"}
            error={pane.versions.error}
            {...facts}
            busyReason={props.deleteBusyReason}
            onRetry={() => void pane.versions.refetch()}
            onRecover={props.onRecover}
            onDelete={props.onDeleteVersions}
            onCopyVersionId={props.onCopyVersionId}
          />
        )}
      </DetailsPanel>
    );
  }
  // Over the listing it stays below the pane's toolbar, whose filter and Upload stay in reach.
  const overlaid = narrow && !props.split;

  const content = (
    <>
      <Breadcrumbs
        bucket={nav.bucket}
        prefix={nav.prefix}
        root={nav.root}
        accountLabel={label}
        onNavigate={pane.openPrefix}
        onCloseBucket={pane.closeBucket}
      />
      <PaneToolbar
        filter={pane.filter}
        onFilterChange={pane.setFilter}
        status={pane.shownListingStatus}
        totals={pane.totals}
        loadedCount={pane.allRows.length}
        selectedCount={pane.selection.keys.size}
        deleted={
          pane.canShowDeleted
            ? { on: pane.showDeleted, onChange: pane.setShowDeleted, status: pane.deletedListing.status, count: pane.totals.deleted }
            : undefined
        }
        onReload={pane.reload}
        onUploadFiles={props.onUploadFiles}
        onUploadFolder={props.onUploadFolder}
        uploadShortcut={props.uploadShortcut}
        onDownload={onRows("download")}
        splitOn={props.split}
        onCopyToOtherPane={onRows("copyToOtherPane")}
        copyReason={props.copyReason}
        copyShortcut={props.copyShortcut}
        copyKeyshortcuts={props.copyShortcut}
        onMoveToOtherPane={onRows("moveToOtherPane")}
        moveReason={props.moveReason}
        moveShortcut={props.moveShortcut}
        moveKeyshortcuts={props.moveShortcut}
        onDelete={onRows("delete")}
        deleteShortcut={props.deleteShortcut}
        deleteKeyshortcuts={props.deleteKeyshortcuts}
        deleteBusyReason={props.deleteBusyReason}
      />
      <div data-pane-body="">
        <div data-pane-notices="">
          {pane.connectError && (
            <ErrorNotice error={pane.connectError} {...facts} onRecover={props.onRecover} onRefreshAccounts={props.onRefreshAccounts} />
          )}
          {pane.viewFailure && <ErrorNotice error={pane.viewFailure.error} {...facts} onRetry={pane.clearFailure} onRecover={props.onRecover} />}
          {pane.showDeleted && pane.deletedListing.status === "error" && pane.deletedListing.error && (
            <div data-testid="deleted-listing-error">
              <p className="notice__body">{deletedListingErrorText(pane.deletedListing.error.kind)}</p>
              <ErrorNotice error={pane.deletedListing.error} {...facts} onRetry={pane.reloadDeleted} onRecover={props.onRecover} />
            </div>
          )}
        </div>
        <PaneNote text={pane.actionNote} seq={pane.actionNoteSeq} at={pane.actionNoteAt} />
        <ObjectGrid
          rows={pane.rows}
          label={gridLabel}
          status={pane.shownListingStatus}
          error={pane.listing.error}
          filter={pane.filter}
          onClearFilter={() => pane.setFilter("")}
          onUploadFiles={props.onUploadFiles}
          sort={pane.sort}
          onSort={pane.onSort}
          selection={pane.selection}
          onSelectionChange={pane.setSelection}
          onOpenPrefix={pane.openPrefix}
          onGoUp={pane.goUp}
          onCommand={props.onCommand}
          onRetry={pane.reloadObjects}
          onRecover={props.onRecover}
          {...facts}
          deleteBusyReason={props.deleteBusyReason}
          copyReason={props.copyReason}
          moveReason={props.moveReason}
          copyDrag={props.copyDrag}
        />
        {overlaid && details}
      </div>
    </>
  );

  return (
    <>
      {frame(content)}
      {!overlaid && details}
    </>
  );
}

function EmptyPane(props: PaneViewProps) {
  const { pane } = props;
  const label = pane.currentLabel;
  const hasAccount = pane.nav.accountContextId !== null && label !== null;
  const withLocations = hasAccount && pane.locations.length > 0;
  const hidden = props.onShowSidebar !== undefined;
  const prompt = !hasAccount
    ? "Select an account to begin."
    : withLocations
      ? "Select a location or a bucket to browse it."
      : "Select a bucket to browse it.";
  const what = withLocations ? "a location or a bucket" : "a bucket";
  let hint: string;
  if (!hasAccount) {
    if (props.firstRun) hint = "Quorvane does not read any AWS credentials until you add an account." + (hidden ? " Accounts are added in the sidebar, which is hidden." : "");
    else if (props.hasAccounts) hint = hidden ? "The sidebar is hidden. Show it to pick an account." : "Pick an account from the sidebar.";
    else hint = "No account is open.";
  } else hint = hidden ? `The sidebar is hidden. Show it to pick ${what}.` : `Pick ${what} from the sidebar.`;
  const showSidebar = hidden && (
    <button type="button" className="btn" onClick={props.onShowSidebar}>
      Show sidebar
    </button>
  );
  return (
    <>
      <div className="crumbs">
        <span>{prompt}</span>
        <span className="titlebar__spacer" />
        {label && (
          <span className="toolbar__meta" data-testid="current-account">
            {label}
          </span>
        )}
      </div>
      <div className="state">
        {pane.staleContext && <ErrorNotice error={pane.staleContext} onRecover={props.onRecover} onRefreshAccounts={props.onRefreshAccounts} />}
        {!hasAccount && props.firstRun ? (
          <EmptyState icon="account" title="No accounts yet." hint={hint} testId="empty-no-accounts">
            <button type="button" className="btn btn--primary" onClick={props.onAddAccount}>
              Add account
            </button>
            {showSidebar}
          </EmptyState>
        ) : (
          <EmptyState icon={hasAccount ? "bucket" : "account"} title={hint} testId={hasAccount ? "empty-no-bucket" : "empty-no-account-open"}>
            {showSidebar}
            {props.onFocusSidebar && (
              <button type="button" className="btn" onClick={() => props.onFocusSidebar?.(hasAccount ? "buckets" : "accounts")}>
                Go to the sidebar
              </button>
            )}
          </EmptyState>
        )}
      </div>
    </>
  );
}
