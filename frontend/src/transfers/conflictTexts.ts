// What the conflict dialog says about a transfer that waits for a decision.
import { formatCount, formatNumber, truncateMiddle } from "../format";
import type { TransferRow } from "./transferStore";
import type { ConflictDecision } from "./transferTypes";

type ConflictItem = Pick<TransferRow, "direction" | "bucket" | "key" | "localPath" | "destination">;

export const conflictChoices: readonly { value: ConflictDecision; label: string; hint: string }[] = [
  { value: "Skip", label: "Skip", hint: "Leave what is already there and drop this transfer." },
  { value: "Rename", label: "Keep both", hint: "Save this one under a new, unused name." },
  { value: "Overwrite", label: "Replace", hint: "Replace what is already there. This cannot be undone." },
];

export const directionPlurals: Record<TransferRow["direction"], string> = {
  Upload: "uploads",
  Download: "downloads",
  Copy: "copies",
  Move: "moves",
};

export const isCopyLike = (item: Pick<TransferRow, "direction">) => item.direction === "Copy" || item.direction === "Move";

export function conflictScopeLabel(item: ConflictItem, labels: { accountLabel: string; destinationLabel?: string | null }): string {
  if (!isCopyLike(item)) return `${truncateMiddle(item.bucket, 120)} \u00B7 ${labels.accountLabel}`;
  if (!item.destination) return "a destination this transfer does not name";
  return `${truncateMiddle(item.destination.bucket, 120)} \u00B7 ${labels.destinationLabel ?? "an account that is not in your list"}`;
}

/** What is at the target now, or null when the transfer does not say. */
export function conflictExisting(item: ConflictItem): string | null {
  if (isCopyLike(item)) return item.destination ? `${item.destination.bucket}/${item.destination.key}` : null;
  if (item.direction === "Upload") return `${item.bucket}/${item.key}`;
  return item.localPath;
}

export function conflictIncoming(item: ConflictItem): string {
  if (isCopyLike(item)) return `${item.bucket}/${item.key}`;
  if (item.direction === "Upload") return item.localPath ?? "";
  return item.key;
}

export function conflictTitle(item: ConflictItem): string {
  return item.direction === "Download" ? "That file already exists" : "That object already exists";
}

export function conflictDescription(item: ConflictItem): string {
  if (isCopyLike(item)) return "An object with this key is already at the destination.";
  if (item.direction === "Upload") return "An object with this key is already in the bucket.";
  return "A file with this name is already in the folder you picked.";
}

export function applyToAllText(n: number, item: ConflictItem): string {
  return `Apply to all ${formatNumber(n)} waiting ${directionPlurals[item.direction]} for this account`;
}

export interface ReplaceConfirmation {
  title: string;
  description: string;
  scope: string;
  items: string[];
  confirmLabel: string;
}

export function replaceConfirmation(item: ConflictItem, t: number, scopes: readonly string[], existing: string): ReplaceConfirmation {
  const copyLike = isCopyLike(item);
  const noun = copyLike ? "object" : "file";
  let title: string;
  if (copyLike) title = t === 1 ? "Replace this object?" : `Replace ${formatCount(t, "object")}?`;
  else title = t === 1 ? "Replace this file?" : `Replace ${formatCount(t, "file")}?`;
  let description: string;
  if (copyLike) {
    description = `This replaces ${formatCount(t, "object")} at the destination with the ${t > 1 ? "copies" : "copy"}. The previous contents are gone unless that bucket has versioning switched on.`;
  } else if (item.direction === "Upload") {
    description = `This replaces ${formatCount(t, "object")} in S3 with the local ${t > 1 ? "files" : "file"}. The previous contents are gone unless the bucket has versioning switched on.`;
  } else {
    description = `This replaces ${formatCount(t, "file")} on this computer. The previous contents are gone.`;
  }
  const scope = scopes.length === 1 ? scopes[0] : `${formatCount(t, noun)} in ${formatNumber(scopes.length)} different locations`;
  const items = [truncateMiddle(existing, 160) as string];
  if (t > 1) items.push(`and ${formatNumber(t - 1)} more waiting for a decision`);
  if (scopes.length > 1) items.push(...scopes);
  return { title, description, scope, items, confirmLabel: t === 1 ? "Replace" : `Replace ${formatNumber(t)}` };
}
