// The grid's selection: chosen keys, the anchor of an extended choice and the active row.
import { isSelectable, type GridRow } from "./gridRow";

export interface GridSelection {
  keys: ReadonlySet<string>;
  anchor: number | null;
  active: number | null;
}

export const emptySelection: GridSelection = { keys: new Set(), anchor: null, active: null };

export interface PickOptions {
  toggle: boolean;
  extend: boolean;
}

function keysBetween(rows: readonly GridRow[], from: number, to: number): Set<string> {
  const keys = new Set<string>();
  for (let i = Math.min(from, to); i <= Math.max(from, to); i++) if (rows[i] && isSelectable(rows[i])) keys.add(rows[i].key);
  return keys;
}

export function clickRow(selection: GridSelection, rows: readonly GridRow[], index: number, options: PickOptions): GridSelection {
  const row = rows[index];
  if (!row) return selection;
  if (options.extend && selection.anchor !== null) {
    return { keys: keysBetween(rows, selection.anchor, index), anchor: selection.anchor, active: index };
  }
  if (!isSelectable(row)) {
    return { keys: options.toggle ? selection.keys : new Set(), anchor: index, active: index };
  }
  if (options.toggle) {
    const keys = new Set(selection.keys);
    if (keys.has(row.key)) keys.delete(row.key);
    else keys.add(row.key);
    return { keys, anchor: index, active: index };
  }
  return { keys: new Set([row.key]), anchor: index, active: index };
}

export function moveActive(selection: GridSelection, rows: readonly GridRow[], index: number, options: PickOptions): GridSelection {
  if (rows.length === 0) return emptySelection;
  const i = Math.min(rows.length - 1, Math.max(0, index));
  if (options.extend) {
    const start = selection.anchor ?? selection.active ?? i;
    return { keys: keysBetween(rows, start, i), anchor: start, active: i };
  }
  if (options.toggle) return { keys: selection.keys, anchor: selection.anchor, active: i };
  return { keys: isSelectable(rows[i]) ? new Set([rows[i].key]) : new Set(), anchor: i, active: i };
}

export function selectAllRows(_selection: GridSelection, rows: readonly GridRow[]): GridSelection {
  return { keys: new Set(rows.filter(isSelectable).map((r) => r.key)), anchor: 0, active: rows.length ? rows.length - 1 : null };
}

export function toggleActive(selection: GridSelection, rows: readonly GridRow[]): GridSelection {
  if (selection.active === null) return selection;
  return clickRow(selection, rows, selection.active, { toggle: true, extend: false });
}

export function clearKeys(selection: GridSelection): GridSelection {
  return selection.keys.size === 0 ? selection : { ...selection, keys: new Set() };
}

const clampIndex = (index: number | null, count: number) => (index === null || count === 0 ? null : Math.min(count - 1, Math.max(0, index)));

export function reconcileSelection(selection: GridSelection, rows: readonly GridRow[]): GridSelection {
  if (selection.keys.size === 0 && selection.active === null) return selection;
  const present = new Set(rows.map((r) => r.key));
  const keys = [...selection.keys].filter((k) => present.has(k));
  const anchor = clampIndex(selection.anchor, rows.length);
  const active = clampIndex(selection.active, rows.length);
  if (keys.length === selection.keys.size && anchor === selection.anchor && active === selection.active) return selection;
  return { keys: keys.length === selection.keys.size ? selection.keys : new Set(keys), anchor, active };
}

export function selectedRows(selection: GridSelection, rows: readonly GridRow[]): GridRow[] {
  return selection.keys.size === 0 ? [] : rows.filter((r) => selection.keys.has(r.key));
}

export function rowsForAction(selection: GridSelection, rows: readonly GridRow[], row: GridRow): GridRow[] {
  return selection.keys.has(row.key) ? selectedRows(selection, rows) : [row];
}
