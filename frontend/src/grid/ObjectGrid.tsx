import { useCallback, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ErrorNotice } from "../errors/ErrorNotice";
import type { RecoveryAction } from "../errors/presentError";
import { formatBytes, formatDateTime, formatShortDateTime, hasControlChars, truncateMiddle, type DisplayText } from "../format";
import type { CoreError } from "../ipc/errors";
import type { AccountStatus } from "../ipc/types";
import { EmptyState } from "../ui/EmptyState";
import { Icon } from "../ui/Icon";
import { Menu } from "../ui/Menu";
import { isCommandKey, isContextClick, usePlatform } from "../ui/platform";
import { SkeletonRows } from "../ui/SkeletonRows";
import type { ListingStatus } from "../panes/listingState";
import { useElementWidth } from "../panes/useElementWidth";
import { useObjectDrag, useObjectDragStore } from "./dragContext";
import { fileIconFor } from "./fileIcon";
import { gridColumnsFor } from "./gridColumns";
import { gridKeyAction, overscanRows, rowHeight } from "./gridKeys";
import { isSelectable, type GridRow } from "./gridRow";
import { deletedObjectReason, objectActionItems, type GridCommand } from "./objectActions";
import type { DragMode, DragPayload } from "./objectDrag";
import {
  clearKeys,
  clickRow,
  moveActive,
  rowsForAction,
  selectAllRows,
  selectedRows,
  toggleActive,
  type GridSelection,
} from "./selection";
import type { SortColumn, SortState } from "./sortFilter";

export interface ObjectGridProps {
  rows: readonly GridRow[];
  label?: string;
  status: ListingStatus;
  error: CoreError | null;
  filter: string;
  onClearFilter(): void;
  onUploadFiles(): void;
  sort: SortState;
  onSort(column: SortColumn): void;
  selection: GridSelection;
  onSelectionChange(selection: GridSelection): void;
  onOpenPrefix(prefix: string): void;
  onGoUp(): void;
  onCommand(command: GridCommand, rows: GridRow[]): void;
  onRetry(): void;
  onRecover?: (action: RecoveryAction) => void;
  accountLabel?: DisplayText;
  accountStatus?: AccountStatus;
  accountLastConnectedAt?: number | null;
  /** The account's custom endpoint, named in errors instead of AWS. */
  accountEndpoint?: string | null;
  deleteBusyReason?: string | null;
  copyReason?: string | null;
  moveReason?: string | null;
  copyDrag?: CopyDrag;
}

export interface CopyDrag {
  paneId: string;
  payloadFor(rows: GridRow[]): DragPayload | null;
  accepts(drag: DragPayload): boolean;
  onDrop(drag: DragPayload, folder: string | null, mode: DragMode): void;
}

interface OpenMenu {
  x: number;
  y: number;
  targets: GridRow[];
}

const allColumns: { id: SortColumn | null; label: string; className: string }[] = [
  { id: "name", label: "Name", className: "cell cell--name cell--head" },
  { id: "size", label: "Size", className: "cell cell--num cell--head" },
  { id: "lastModified", label: "Last modified", className: "cell cell--head" },
  { id: null, label: "Storage class", className: "cell cell--head" },
];

const hiddenNameText = "This name contains hidden or direction-changing characters, shown escaped.";

export function ObjectGrid(props: ObjectGridProps) {
  const { rows, selection, onSelectionChange } = props;
  const { platform } = usePlatform();
  const gridRef = useRef<HTMLDivElement>(null);
  const [measureGrid, gridWidth] = useElementWidth<HTMLDivElement>();
  const layout = gridColumnsFor(gridWidth);
  const withClass = layout !== "narrow";
  const columns = withClass ? allColumns : allColumns.slice(0, 3);
  const setGrid = useCallback(
    (element: HTMLDivElement | null) => {
      gridRef.current = element;
      return measureGrid(element);
    },
    [measureGrid],
  );
  const gridId = useId();
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const rowId = (index: number) => `${gridId}-row-${index}`;
  const menuWrap = useRef<HTMLDivElement>(null);
  const dragStore = useObjectDragStore();
  const dragState = useObjectDrag();
  const copyDrag = props.copyDrag;
  const latestDrag = useRef(copyDrag);
  latestDrag.current = copyDrag;
  const dropPaneId = copyDrag?.paneId ?? null;

  // The pane is a drop target while its grid exists; the newest callbacks answer.
  useEffect(() => {
    if (!dragStore || dropPaneId === null) return;
    return dragStore.registerDropTarget(dropPaneId, {
      accepts: (drag) => latestDrag.current?.accepts(drag) ?? false,
      onDrop: (drag, folder, mode) => latestDrag.current?.onDrop(drag, folder, mode),
    });
  }, [dragStore, dropPaneId]);
  const dropOver = dropPaneId !== null && dragState.drag !== null && dragState.over?.paneId === dropPaneId ? dragState.over : null;

  // A menu opened near the window's edge moves back inside it.
  useLayoutEffect(() => {
    const list = menuWrap.current?.firstElementChild as HTMLElement | null;
    if (!menu || !list) return;
    const rect = list.getBoundingClientRect();
    const margin = 4;
    if (rect.bottom > window.innerHeight - margin) list.style.top = `${Math.max(margin, window.innerHeight - margin - rect.height)}px`;
    if (rect.right > window.innerWidth - margin) list.style.left = `${Math.max(margin, window.innerWidth - margin - rect.width)}px`;
  }, [menu]);

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => gridRef.current,
    estimateSize: () => rowHeight,
    overscan: overscanRows,
    scrollMargin: rowHeight,
    scrollPaddingStart: rowHeight,
  });

  // A listing that starts again (a folder opened, a refresh) swaps the grid for placeholder rows and
  // the focus would drop to the page; the grid that comes back takes it again.
  const hadFocus = useRef(false);
  const gridShown = props.status !== "loading" && !(props.status === "error" && props.error) && rows.length > 0;
  useLayoutEffect(() => {
    const focused = document.activeElement;
    if (gridShown && hadFocus.current && (!focused || focused === document.body)) gridRef.current?.focus({ preventScroll: true });
  }, [gridShown]);

  const active = selection.active;
  useEffect(() => {
    if (active !== null && active < rows.length) virtualizer.scrollToIndex(active, { align: "auto" });
  }, [active, rows.length, virtualizer]);

  const header = useMemo(
    () => (
      <div role="rowgroup" className="objects__head">
        <div role="row" aria-rowindex={1} className="row">
          {columns.map((col) => {
            const sorted = col.id !== null && props.sort.column === col.id;
            return (
              <div
                key={col.label}
                role="columnheader"
                className={col.className}
                aria-sort={col.id === null ? undefined : sorted ? (props.sort.direction === "asc" ? "ascending" : "descending") : "none"}
              >
                {col.id === null ? (
                  col.label
                ) : (
                  <button type="button" className="colhead" onClick={() => col.id && props.onSort(col.id)}>
                    {col.label}
                    {sorted && <Icon name={props.sort.direction === "asc" ? "sort-ascending" : "sort-descending"} size="sm" />}
                  </button>
                )}
              </div>
            );
          })}
        </div>
      </div>
    ),
    // The header changes only with the sort and the columns shown.
    [props.sort.column, props.sort.direction, props.onSort, withClass],
  );

  if (props.status === "loading") return <SkeletonRows count={12} label="Loading objects" />;
  if (props.status === "error" && props.error) {
    return (
      <div className="state">
        <ErrorNotice
          error={props.error}
          accountLabel={props.accountLabel}
          accountStatus={props.accountStatus}
          accountLastConnectedAt={props.accountLastConnectedAt}
          accountEndpoint={props.accountEndpoint}
          onRetry={props.onRetry}
          onRecover={props.onRecover}
        />
      </div>
    );
  }
  if (rows.length === 0) {
    return (
      <div className="state" data-drop-pane={dropPaneId ?? undefined}>
        {emptyGrid(props)}
      </div>
    );
  }

  const focusGrid = () => gridRef.current?.focus({ preventScroll: true });

  const openMenu = (x: number, y: number, targets: GridRow[]) => setMenu({ x, y, targets });

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // Keys of the column headers' sort buttons are theirs, not the rows'.
    if (event.target !== event.currentTarget) return;
    const height = gridRef.current?.clientHeight ?? 0;
    const action = gridKeyAction(event, platform, active, rows.length, height);
    if (!action) return;
    event.preventDefault();
    switch (action.type) {
      case "move":
        onSelectionChange(moveActive(selection, rows, action.to, action));
        return;
      case "selectAll":
        onSelectionChange(selectAllRows(selection, rows));
        return;
      case "toggleActive":
        onSelectionChange(toggleActive(selection, rows));
        return;
      case "open": {
        const row = active === null ? undefined : rows[active];
        if (row) openRow(row);
        return;
      }
      case "goUp":
        props.onGoUp();
        return;
      case "delete": {
        const chosen = selectedRows(selection, rows);
        if (chosen.length) props.onCommand("delete", chosen);
        return;
      }
      case "clearKeys":
        onSelectionChange(clearKeys(selection));
        return;
      case "menu": {
        const row = active === null ? undefined : rows[active];
        const element = active === null ? null : document.getElementById(rowId(active));
        if (!row || !element) return;
        const rect = element.getBoundingClientRect();
        openMenu(rect.left, rect.bottom, rowsForAction(selection, rows, row));
        return;
      }
    }
  };

  const openRow = (row: GridRow) => {
    if (row.kind === "prefix") props.onOpenPrefix(row.key);
    else props.onCommand("details", [row]);
  };

  const onRowPointerDown = (event: PointerEvent, index: number) => {
    if (!copyDrag || !dragStore || event.button !== 0 || !event.isPrimary || isContextClick(event, platform)) return;
    const row = rows[index];
    if (!isSelectable(row)) return;
    const drag = copyDrag.payloadFor(rowsForAction(selection, rows, row));
    if (!drag || !gridRef.current) return;
    dragStore.start({ pointerId: event.pointerId, x: event.clientX, y: event.clientY, capture: gridRef.current, drag, platform, mode: "Copy" });
  };

  const onRowMouseDown = (event: MouseEvent, index: number) => {
    if (isContextClick(event, platform) || event.button !== 0) return;
    // The grid keeps the focus, so its keys keep working after a click on a folder name.
    event.preventDefault();
    focusGrid();
    onSelectionChange(clickRow(selection, rows, index, { toggle: isCommandKey(event, platform), extend: event.shiftKey }));
  };

  const onRowContextMenu = (event: MouseEvent, index: number) => {
    event.preventDefault();
    const row = rows[index];
    let current = selection;
    if (!selection.keys.has(row.key)) {
      current = clickRow(selection, rows, index, { toggle: false, extend: false });
      onSelectionChange(current);
    }
    openMenu(event.clientX, event.clientY, rowsForAction(current, rows, row));
  };

  const menuTargets = menu?.targets ?? [];
  const anyDeleted = menuTargets.some((r) => r.kind === "deleted");

  return (
    <>
      <div
        ref={setGrid}
        role="grid"
        className={["objects", `objects--${layout}`, dropOver ? "objects--drop-target" : ""].filter(Boolean).join(" ")}
        data-drop-pane={dropPaneId ?? undefined}
        aria-label={props.label ?? "Objects"}
        aria-multiselectable="true"
        aria-colcount={columns.length}
        aria-rowcount={rows.length + 1}
        aria-activedescendant={active !== null && active < rows.length ? rowId(active) : undefined}
        tabIndex={0}
        data-testid="object-grid"
        onKeyDown={onKeyDown}
        onFocus={() => {
          hadFocus.current = true;
        }}
        onBlur={(event) => {
          // Focus that moves elsewhere stays there; focus that is simply lost comes back with the grid.
          if (event.relatedTarget !== null) hadFocus.current = false;
        }}
      >
        {header}
        <div role="rowgroup" className="objects__body" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const row = rows[item.index];
            const selectable = isSelectable(row);
            const hidden = hasControlChars(row.name);
            return (
              <div
                key={row.key}
                id={rowId(item.index)}
                role="row"
                className={["row", item.index === active ? "row--active" : "", dropOver?.folder === row.key ? "row--drop-target" : ""].filter(Boolean).join(" ")}
                data-drop-prefix={copyDrag && row.kind === "prefix" ? row.key : undefined}
                aria-rowindex={item.index + 2}
                aria-selected={selectable ? selection.keys.has(row.key) : undefined}
                data-key={row.key}
                style={{ transform: `translateY(${item.start - rowHeight}px)`, height: item.size }}
                onPointerDown={(e) => onRowPointerDown(e, item.index)}
                onMouseDown={(e) => onRowMouseDown(e, item.index)}
                onDoubleClick={() => openRow(row)}
                onContextMenu={(e) => onRowContextMenu(e, item.index)}
              >
                <div role="gridcell" className="cell cell--name">
                  <span className="row__name">
                    <span className="row__kind">
                      <Icon name={fileIconFor(row)} />
                      <span className="visually-hidden">{row.kind === "prefix" ? "Folder" : "File"}</span>
                    </span>
                    {row.kind === "prefix" ? (
                      <button type="button" className="row__text row__folder" tabIndex={-1} onClick={() => props.onOpenPrefix(row.key)}>
                        {truncateMiddle(row.name)}
                      </button>
                    ) : (
                      <span className={row.kind === "deleted" ? "row__text row__deleted" : "row__text"}>{truncateMiddle(row.name)}</span>
                    )}
                    {row.kind === "deleted" && <span className="badge badge--neutral">Deleted</span>}
                    {hidden && (
                      <span className="row__warning" title={hiddenNameText}>
                        <Icon name="hidden-characters" size="sm" />
                        <span className="visually-hidden">name contains hidden characters, shown escaped</span>
                      </span>
                    )}
                  </span>
                </div>
                <div role="gridcell" className="cell cell--num">
                  {row.size === null ? "\u2014" : formatBytes(row.size)}
                </div>
                {layout === "full" ? (
                  <div role="gridcell" className="cell">
                    {formatDateTime(row.lastModified)}
                  </div>
                ) : (
                  <div role="gridcell" className="cell" title={row.lastModified === null ? undefined : formatDateTime(row.lastModified)}>
                    {formatShortDateTime(row.lastModified)}
                  </div>
                )}
                {withClass && (
                  <div role="gridcell" className="cell" title={row.storageClass ?? undefined}>
                    {row.storageClass === null ? "\u2014" : truncateMiddle(row.storageClass, 40)}
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </div>
      {menu && (
        <div ref={menuWrap}>
        <Menu
          label="Object actions"
          items={objectActionItems({
            targetCount: menuTargets.length,
            allowPresign: menuTargets.length === 1 && menuTargets[0].kind === "object",
            deleteBusyReason: props.deleteBusyReason,
            deletedReason: anyDeleted ? deletedObjectReason : null,
            copyReason: props.copyReason,
            moveReason: props.moveReason,
            platform,
          })}
          style={{ left: menu.x, top: menu.y }}
          onClose={() => {
            setMenu(null);
            focusGrid();
          }}
          onSelect={(id) => {
            setMenu(null);
            focusGrid();
            props.onCommand(id as GridCommand, menuTargets);
          }}
        />
        </div>
      )}
    </>
  );
}

function emptyGrid(props: ObjectGridProps) {
  const filter = props.filter.trim();
  if (filter !== "") {
    return (
      <EmptyState icon="search" title={`No loaded names match \u201c${truncateMiddle(props.filter, 120)}\u201d.`} testId="empty-filter">
        <button type="button" className="btn" onClick={props.onClearFilter}>
          Clear filter
        </button>
      </EmptyState>
    );
  }
  if (props.status === "complete") {
    return (
      <EmptyState icon="folder-open" title="This folder is empty." hint="You can also drag files from your computer and drop them here." testId="empty-folder">
        <button type="button" className="btn btn--primary" onClick={props.onUploadFiles}>
          Upload files…
        </button>
      </EmptyState>
    );
  }
  return <EmptyState icon="folder-open" title="No objects yet." testId="empty-pending" />;
}
