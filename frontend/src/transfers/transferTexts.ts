// Labels, actions and summary of the transfers panel.
import { formatCount, formatNumber } from "../format";
import type { TransferState, TransferView } from "../ipc/types";
import type { IconName } from "../ui/icons";
import { copiedButKept, retryBlocked } from "./moveOutcomes";
import { isActiveState, type TransferRow, type TransferSnapshot } from "./transferStore";
import type { TransferAction } from "./transferTypes";

interface StateText {
  label: string;
  icon: IconName;
  modifier: string;
}

const stateTexts: Record<TransferState, StateText> = {
  Queued: { label: "Queued", icon: "transfer-queued", modifier: "queued" },
  Running: { label: "Running", icon: "transfer-running", modifier: "running" },
  Paused: { label: "Paused", icon: "transfer-paused", modifier: "paused" },
  NeedsDecision: { label: "Waiting for you", icon: "transfer-needs-decision", modifier: "needsdecision" },
  Retrying: { label: "Retrying", icon: "transfer-retrying", modifier: "retrying" },
  Completed: { label: "Completed", icon: "transfer-completed", modifier: "completed" },
  Skipped: { label: "Skipped", icon: "transfer-skipped", modifier: "skipped" },
  Failed: { label: "Failed", icon: "transfer-failed", modifier: "failed" },
  Cancelled: { label: "Cancelled", icon: "transfer-cancelled", modifier: "cancelled" },
};

export function stateText(row: Pick<TransferRow, "state" | "pausing" | "cancelling">): StateText {
  const text = stateTexts[row.state] ?? stateTexts.Queued;
  if (row.cancelling && isActiveState(row.state)) return { ...text, label: "Cancelling\u2026", modifier: "cancelling" };
  return row.state === "Paused" && row.pausing ? { ...text, label: "Pausing\u2026", modifier: "pausing" } : text;
}

export const directionLabels: Record<TransferView["direction"], string> = {
  Upload: "Upload",
  Download: "Download",
  Copy: "Copy",
  Move: "Move",
};

export const actionLabels: Record<TransferAction, string> = { pause: "Pause", resume: "Resume", cancel: "Cancel", retry: "Retry" };

export function transferActions(row: TransferRow): TransferAction[] {
  // A cancel under way leaves nothing to press until the row ends.
  if (row.cancelling && isActiveState(row.state)) return [];
  switch (row.state) {
    case "Queued":
    case "Running":
    case "Retrying":
      return ["pause", "cancel"];
    case "Paused":
      return ["resume", "cancel"];
    case "NeedsDecision":
      return ["cancel"];
    case "Failed":
      return retryBlocked(row) ? [] : ["retry"];
    case "Cancelled":
      return row.direction === "Move" && copiedButKept(row) && !retryBlocked(row) ? ["retry"] : [];
    default:
      return [];
  }
}

export function transfersSummaryText(snapshot: TransferSnapshot): string {
  const { aggregate } = snapshot;
  if (aggregate.totalCount === 0) return "No transfers";
  const parts: string[] = [];
  if (snapshot.attention.length > 0) {
    const waiting = snapshot.attention.filter((r) => r.state === "NeedsDecision").length;
    if (waiting > 0) parts.push(`${formatCount(waiting)} waiting for you`);
    if (aggregate.failedCount > 0) parts.push(`${formatNumber(aggregate.failedCount)} failed`);
  }
  if (snapshot.active.length > 0) parts.push(`${formatCount(snapshot.active.length)} in progress`);
  if (aggregate.finishedCount > 0) parts.push(`${formatNumber(aggregate.finishedCount)} finished`);
  return parts.join(" \u00B7 ");
}
