import type { GridRow } from "./gridRow";

export type SortColumn = "name" | "size" | "lastModified";

export interface SortState {
  column: SortColumn;
  direction: "asc" | "desc";
}

export const initialSort: SortState = { column: "name", direction: "asc" };

export function toggleSort(sort: SortState, column: SortColumn): SortState {
  if (sort.column === column) return { column, direction: sort.direction === "asc" ? "desc" : "asc" };
  return { column, direction: "asc" };
}

// Made once: sorting thousands of rows must not build a collator per comparison.
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

function compareNullable(a: number | null, b: number | null): number {
  if (a === b) return 0;
  if (a === null) return 1;
  if (b === null) return -1;
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareRows(a: GridRow, b: GridRow, sort: SortState): number {
  const aFolder = a.kind === "prefix";
  const bFolder = b.kind === "prefix";
  if (aFolder !== bFolder) return aFolder ? -1 : 1;
  let result = sort.column === "name" ? 0 : compareNullable(a[sort.column], b[sort.column]);
  if (result === 0) result = collator.compare(a.name, b.name);
  if (result === 0) result = a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
  return sort.direction === "desc" ? -result : result;
}

export function filterAndSort(rows: readonly GridRow[], filter: string, sort: SortState): GridRow[] {
  const needle = filter.trim().toLowerCase();
  const kept = needle === "" ? rows.slice() : rows.filter((r) => r.name.toLowerCase().includes(needle));
  return kept.sort((a, b) => compareRows(a, b, sort));
}

export interface RowTotals {
  objects: number;
  folders: number;
  bytes: number;
  deleted: number;
}

export function summarizeRows(rows: readonly GridRow[]): RowTotals {
  const totals: RowTotals = { objects: 0, folders: 0, bytes: 0, deleted: 0 };
  for (const row of rows) {
    if (row.kind === "object") {
      totals.objects++;
      totals.bytes += row.size ?? 0;
    } else if (row.kind === "prefix") totals.folders++;
    else totals.deleted++;
  }
  return totals;
}
