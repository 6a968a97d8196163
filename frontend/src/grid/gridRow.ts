// One row of a pane's grid, and the conversion of listing pages into rows.
import { nameUnderPrefix } from "../format";
import type { ListingEvent } from "../ipc/types";

export type RowKind = "prefix" | "object" | "deleted";

export interface GridRow {
  kind: RowKind;
  key: string;
  name: string;
  size: number | null;
  lastModified: number | null;
  storageClass: string | null;
  selectable?: false;
}

type PageEvent = Extract<ListingEvent, { event: "Page" }>;

export function rowsFromPage(page: PageEvent, prefix: string): GridRow[] {
  const rows: GridRow[] = [];
  for (const key of page.prefixes ?? []) {
    rows.push({ kind: "prefix", key, name: nameUnderPrefix(key, prefix), size: null, lastModified: null, storageClass: null });
  }
  for (const object of page.objects ?? []) {
    const name = nameUnderPrefix(object.key, prefix);
    // The folder's own marker object has no name of its own.
    if (name === "") continue;
    rows.push({
      kind: "object",
      key: object.key,
      name,
      size: object.size ?? null,
      lastModified: object.lastModified ?? null,
      storageClass: object.storageClass ?? null,
    });
  }
  return rows;
}

export function rowsFromDeletedPage(page: PageEvent, prefix: string): GridRow[] {
  const rows: GridRow[] = [];
  for (const entry of page.deleted ?? []) {
    const name = nameUnderPrefix(entry.key, prefix);
    if (name === "") continue;
    rows.push({ kind: "deleted", key: entry.key, name, size: null, lastModified: entry.deletedAt ?? null, storageClass: null, selectable: false });
  }
  return rows;
}

export function mergeRows(first: readonly GridRow[], more: readonly GridRow[]): GridRow[] {
  if (more.length === 0) return first as GridRow[];
  const keys = new Set(first.map((r) => r.key));
  return [...first, ...more.filter((r) => !keys.has(r.key))];
}

export const isSelectable = (row: GridRow) => row.selectable !== false;
