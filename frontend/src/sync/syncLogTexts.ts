// One line of text per log entry, and which entries are problems.
import { escapeControlChars, formatBytes, formatDateTime, truncateMiddle } from "../format";
import type { SyncLogEntry } from "../ipc/types";

const kinds: Record<string, { label: string; problem: boolean }> = {
  CycleStarted: { label: "Cycle started", problem: false },
  CycleFinished: { label: "Cycle finished", problem: false },
  // A cycle that failed is what a user scanning for problems most needs to find.
  CycleFailed: { label: "Cycle failed", problem: true },
  Uploaded: { label: "Uploaded", problem: false },
  Downloaded: { label: "Downloaded", problem: false },
  Conflict: { label: "Conflict", problem: true },
  Skipped: { label: "Skipped", problem: true },
  NameCollision: { label: "Name collision", problem: true },
  Diverged: { label: "Diverged", problem: true },
  DeletedLocally: { label: "Missing locally", problem: false },
  Failed: { label: "Failed", problem: true },
  Retrying: { label: "Retrying", problem: true },
};

const known = (kind: string) => (Object.hasOwn(kinds, kind) ? kinds[kind] : null);

/** A kind from a newer core reads as its own name, escaped. */
export function syncLogKindLabel(kind: string): string {
  return known(kind)?.label ?? truncateMiddle(String(kind), 60);
}

/** Known problem kinds, and any unknown kind the core logged at Warn or Error. */
export function isProblemEntry(entry: Pick<SyncLogEntry, "kind" | "level">): boolean {
  const k = known(entry.kind);
  return k ? k.problem : entry.level === "Warn" || entry.level === "Error";
}

function retrySuffix(entry: SyncLogEntry, now: number): string {
  const parts: string[] = [];
  if (entry.attempt != null) parts.push(`attempt ${entry.attempt}`);
  if (entry.nextRetryAt != null) parts.push(entry.nextRetryAt <= now ? "trying again now" : `next try ${formatDateTime(entry.nextRetryAt)}`);
  return parts.length === 0 ? "" : ` \u2014 ${parts.join(", ")}`;
}

export function syncLogDetail(entry: SyncLogEntry, now: number): string {
  const p = entry.path == null ? "" : truncateMiddle(entry.path, 200);
  switch (entry.kind) {
    case "CycleFinished": {
      const c = entry.counts;
      if (!c) return "";
      return `${c.uploaded} uploaded, ${c.downloaded} downloaded, ${c.conflicts} conflicts, ${c.skipped} skipped, ${c.failed} failed \u00B7 ${formatBytes(c.bytes)}`;
    }
    case "Conflict":
      return entry.conflictPath == null ? p : `${p} \u2014 both copies kept, the second as ${truncateMiddle(entry.conflictPath, 200)}`;
    case "Retrying":
      return p + retrySuffix(entry, now);
    case "Uploaded":
    case "Downloaded":
      return entry.bytes == null ? p : `${p} \u00B7 ${formatBytes(entry.bytes)}`;
    default:
      return p;
  }
}

export function syncLogAriaLabel(entry: SyncLogEntry, now: number): string {
  const detail = syncLogDetail(entry, now);
  const head = `${formatDateTime(entry.at)} \u2014 ${escapeControlChars(syncLogKindLabel(entry.kind))}`;
  return detail === "" ? head : `${head}: ${detail}`;
}
