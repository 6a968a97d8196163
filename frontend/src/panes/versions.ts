import { escapeControlChars, formatBytes, formatCount, formatDateTime, truncateMiddle } from "../format";
import type { DeleteSelection, ObjectVersions, VersionRow } from "../ipc/types";

export function hasVersionHistory(list: ObjectVersions): boolean {
  if (list.truncated || list.versions.length > 1) return true;
  if (list.versions.length === 0) return false;
  const only = list.versions[0];
  return only.isDeleteMarker || only.versionId !== "null";
}

export function deleteMarkerState(list: ObjectVersions | undefined): { restorable: boolean } | undefined {
  if (!list || list.versions.length === 0) return undefined;
  const latest = list.versions.find((v) => v.isLatest);
  if (!latest || !latest.isDeleteMarker) return undefined;
  return { restorable: list.truncated || list.versions.some((v) => !v.isDeleteMarker) };
}

export function versionDeleteSelection(rows: readonly VersionRow[]): DeleteSelection {
  return { mode: "Versions", versions: rows.map((r) => ({ key: r.key, versionId: r.versionId })) };
}

export interface VersionCounts {
  kind: "versions";
  versions: number;
  markers: number;
}

export function versionSelectionCounts(rows: readonly VersionRow[]): VersionCounts {
  const markers = rows.filter((r) => r.isDeleteMarker).length;
  return { kind: "versions", versions: rows.length - markers, markers };
}

export const markersOnly = (c: VersionCounts) => c.versions === 0 && c.markers > 0;

export function versionLabel(row: VersionRow): string {
  const parts = [`${row.isDeleteMarker ? "Delete marker" : "Version"} ${escapeControlChars(row.versionId)}`];
  if (row.isLatest) parts.push("latest");
  if (!row.isDeleteMarker) parts.push(formatBytes(row.size));
  parts.push(formatDateTime(row.lastModified));
  return parts.join(", ");
}

export const shortVersionId = (id: string) => truncateMiddle(id, 16);

export function versionsSelectedText(rows: readonly VersionRow[]): string {
  if (rows.length === 0) return "Select versions to delete them permanently.";
  const counts = versionSelectionCounts(rows);
  return `${formatCount(rows.length, markersOnly(counts) ? "delete marker" : "version")} selected`;
}

export function versionsDeleteLabel(rows: readonly VersionRow[]): string {
  const counts = versionSelectionCounts(rows);
  if (markersOnly(counts)) return counts.markers === 1 ? "Restore (remove delete marker)" : "Restore (remove delete markers)";
  return "Permanently delete versions\u2026";
}
