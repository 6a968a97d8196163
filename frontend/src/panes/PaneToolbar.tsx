import { useId, useRef, useState } from "react";
import { formatBytes, formatCount } from "../format";
import type { RowTotals } from "../grid/sortFilter";
import type { MenuItem } from "../ui/Menu";
import { MenuButton } from "../ui/MenuButton";
import type { ListingStatus } from "./listingState";
import { toolbarLayout, type ToolbarAction } from "./toolbarLayout";
import { useElementWidth } from "./useElementWidth";

export interface DeletedSwitch {
  on: boolean;
  onChange(on: boolean): void;
  status: ListingStatus;
  count: number;
}

export interface PaneToolbarProps {
  filter: string;
  onFilterChange(text: string): void;
  status: ListingStatus;
  totals: RowTotals;
  loadedCount: number;
  selectedCount: number;
  deleted?: DeletedSwitch;
  onReload(): void;
  onUploadFiles(): void;
  onUploadFolder(): void;
  uploadShortcut?: string;
  onDownload(): void;
  splitOn: boolean;
  onCopyToOtherPane(): void;
  copyReason?: string | null;
  copyShortcut?: string;
  copyKeyshortcuts?: string;
  onMoveToOtherPane(): void;
  moveReason?: string | null;
  moveShortcut?: string;
  moveKeyshortcuts?: string;
  onDelete(): void;
  deleteShortcut?: string;
  deleteKeyshortcuts?: string;
  deleteBusyReason?: string | null;
}

const n = (count: number) => count.toLocaleString();

export function countsText(totals: RowTotals, loaded: number, filtered: boolean): string {
  let text = `${formatCount(totals.folders, "folder")} \u00b7 ${formatCount(totals.objects, "object")} \u00b7 ${formatBytes(totals.bytes)}`;
  if (totals.deleted > 0) text += ` \u00b7 ${n(totals.deleted)} deleted`;
  if (filtered) text += ` (of ${n(loaded)} loaded)`;
  return text;
}

export function listingStatusText(status: ListingStatus, loaded: number): string {
  switch (status) {
    case "idle":
      return "";
    case "loading":
      return "Listing\u2026";
    case "streaming":
      return `Loading more\u2026 ${n(loaded)} so far`;
    case "complete":
      return "All loaded";
    case "cancelled":
      return "Listing stopped";
    case "error":
      return "Listing failed";
  }
}

export function deletedStatusText(status: ListingStatus, count: number): string {
  if (status === "loading" || status === "streaming") return "Looking for deleted objects\u2026";
  if (status === "complete" && count === 0) return "No deleted objects in this folder";
  return "";
}

export const caveatText = "Sorting and filtering apply to loaded rows only.";
export const downloadNothingReason = "Select a file or a folder to download it.";

interface ActionView {
  label: string;
  title: string;
  blocked: boolean;
  reason: string | null;
  danger: boolean;
  shortcut?: string;
  keyshortcuts?: string;
  run(): void;
}

export function PaneToolbar(props: PaneToolbarProps) {
  const [measureRef, liveWidth] = useElementWidth<HTMLDivElement>();
  const [frozenWidth, setFrozenWidth] = useState<number | null>(null);
  const liveWidthRef = useRef(liveWidth);
  liveWidthRef.current = liveWidth;
  const onMenuOpen = (open: boolean) => setFrozenWidth(open ? liveWidthRef.current : null);
  const layout = toolbarLayout(frozenWidth ?? liveWidth, props.splitOn);
  const idBase = useId();
  const selected = props.selectedCount;
  const some = selected > 0;
  const withCount = (one: string, many: string) => (selected > 1 ? many.replace("{n}", n(selected)) : one);

  const actions: Record<Exclude<ToolbarAction, "upload">, ActionView> = {
    download: {
      label: withCount("Download\u2026", "Download {n}\u2026"),
      title: "Download the selection to a folder on this computer",
      blocked: false,
      reason: some ? null : downloadNothingReason,
      danger: false,
      run: props.onDownload,
    },
    refresh: { label: "Refresh", title: "List this folder again", blocked: false, reason: null, danger: false, run: props.onReload },
    copy: {
      label: withCount("Copy to other pane\u2026", "Copy {n} to other pane\u2026"),
      title: `Copy the selection to the other pane (${props.copyShortcut ?? "F5"})`,
      blocked: !some,
      reason: props.copyReason ?? null,
      danger: false,
      shortcut: props.copyShortcut,
      keyshortcuts: props.copyKeyshortcuts,
      run: props.onCopyToOtherPane,
    },
    move: {
      label: withCount("Move to other pane\u2026", "Move {n} to other pane\u2026"),
      title: `Move the selection to the other pane (${props.moveShortcut ?? "F6"})`,
      blocked: !some,
      reason: props.moveReason ?? null,
      danger: false,
      shortcut: props.moveShortcut,
      keyshortcuts: props.moveKeyshortcuts,
      run: props.onMoveToOtherPane,
    },
    delete: {
      label: withCount("Delete\u2026", "Delete {n}\u2026"),
      title: props.deleteBusyReason || `Delete the selection (${props.deleteShortcut ?? "Del"})`,
      blocked: !some || !!props.deleteBusyReason,
      reason: null,
      danger: true,
      shortcut: props.deleteShortcut,
      keyshortcuts: props.deleteKeyshortcuts,
      run: props.onDelete,
    },
  };

  const inlineButton = (id: Exclude<ToolbarAction, "upload">) => {
    const a = actions[id];
    const className = a.danger ? "btn btn--danger toolbar__action" : "btn btn--quiet toolbar__action";
    if (a.reason) {
      const reasonId = `toolbar-reason-${id}${idBase}`;
      return (
        <span key={id} className="toolbar__action">
          <button type="button" className={className} aria-disabled="true" aria-describedby={reasonId} title={a.reason} aria-keyshortcuts={a.keyshortcuts}>
            {a.label}
          </button>
          <span id={reasonId} className="visually-hidden">
            {a.reason}
          </span>
        </span>
      );
    }
    return (
      <button key={id} type="button" className={className} disabled={a.blocked} title={a.title} aria-keyshortcuts={a.keyshortcuts} onClick={a.run}>
        {a.label}
      </button>
    );
  };

  const overflowItems: MenuItem[] = layout.overflow
    .filter((id): id is Exclude<ToolbarAction, "upload"> => id !== "upload")
    .map((id) => {
      const a = actions[id];
      const hint = a.reason ?? (id === "delete" ? props.deleteBusyReason ?? undefined : undefined);
      return { id, label: a.label, enabled: !a.blocked && !a.reason, hint: hint ?? undefined, shortcut: a.shortcut, keyshortcuts: a.keyshortcuts, danger: a.danger };
    });
  if (props.deleted && !layout.deletedInline) {
    overflowItems.push({ id: "showDeleted", label: "Show deleted objects", checked: props.deleted.on });
  }

  const filtered = props.filter.trim() !== "";
  const counts = countsText(props.totals, props.loadedCount, filtered);
  const statusText = listingStatusText(props.status, props.loadedCount);
  const caveat = props.status === "streaming" && props.totals.folders + props.totals.objects > 0;

  return (
    <div ref={measureRef} className="toolbar">
      <div className="toolbar__row">
        <input
          type="search"
          className="toolbar__filter"
          aria-label="Filter loaded objects by name"
          placeholder="Filter loaded names…"
          value={props.filter}
          onChange={(e) => props.onFilterChange(e.target.value)}
        />
        {props.deleted && layout.deletedInline && (
          <label className="switch toolbar__toggle">
            <input type="checkbox" checked={props.deleted.on} onChange={(e) => props.deleted?.onChange(e.target.checked)} />
            <span className="switch__label">Show deleted objects</span>
          </label>
        )}
        <span className="toolbar__actions">
          <MenuButton
            label="Upload…"
            menuLabel="Upload"
            className="btn btn--primary"
            title={props.uploadShortcut ? `Upload into this folder (${props.uploadShortcut} for files)` : undefined}
            onOpenChange={onMenuOpen}
            items={[
              { id: "files", label: "Upload files…", shortcut: props.uploadShortcut },
              { id: "folder", label: "Upload folder…" },
            ]}
            onSelect={(id) => (id === "files" ? props.onUploadFiles() : props.onUploadFolder())}
          />
          {layout.inline.filter((id): id is Exclude<ToolbarAction, "upload"> => id !== "upload").map(inlineButton)}
          {overflowItems.length > 0 && (
            <MenuButton
              label="More"
              menuLabel="More object actions"
              onOpenChange={onMenuOpen}
              items={overflowItems}
              onSelect={(id) => {
                if (id === "showDeleted") props.deleted?.onChange(!props.deleted.on);
                else actions[id as Exclude<ToolbarAction, "upload">]?.run();
              }}
            />
          )}
        </span>
      </div>
      <div className={props.deleted?.on ? "toolbar__summary toolbar__summary--deleted" : "toolbar__summary"}>
        <span className="toolbar__meta">
          <span className={layout.showCounts ? undefined : "visually-hidden"} data-testid="listing-counts" title={counts}>
            {counts}
          </span>
          {some && <span className={layout.showSelected ? undefined : "visually-hidden"}>{` \u00b7 ${n(selected)} selected`}</span>}
        </span>
        {props.deleted?.on && (
          <span className="toolbar__status" role="status" data-testid="deleted-status" title={deletedStatusText(props.deleted.status, props.deleted.count) || undefined}>
            {deletedStatusText(props.deleted.status, props.deleted.count)}
          </span>
        )}
        <span className={layout.showStatus ? "toolbar__status" : "visually-hidden"} role="status" data-testid="listing-status">
          {statusText}
        </span>
        {caveat && (
          <span className={layout.showCaveat ? "toolbar__status" : "visually-hidden"} title={caveatText}>
            {caveatText}
          </span>
        )}
      </div>
    </div>
  );
}
