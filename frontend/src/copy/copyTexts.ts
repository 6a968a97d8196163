// What the copy plan dialog says about a planned copy or move.
import { formatBytes, formatCount, formatNumber } from "../format";
import type { CopyPlan, VersioningState } from "../ipc/types";

export type CopyOperation = "Copy" | "Move";
export type CopyConflictPolicy = "Ask" | "Skip" | "Rename" | "Overwrite";

export const copyPolicies: readonly { value: CopyConflictPolicy; label: string; copyHint: string; moveHint: string }[] = [
  {
    value: "Ask",
    label: "Ask me about each one",
    copyHint: "Each collision waits in the transfer list until you decide.",
    moveHint: "Each collision waits in the transfer list until you decide.",
  },
  {
    value: "Skip",
    label: "Skip them",
    copyHint: "Leave what is already at the destination and drop those copies.",
    moveHint: "Leave what is already at the destination, and leave those originals where they are.",
  },
  {
    value: "Rename",
    label: "Keep both",
    copyHint: "Copy them under new, unused keys beside what is already there.",
    moveHint: "Move them to new, unused keys beside what is already there.",
  },
  {
    value: "Overwrite",
    label: "Replace them",
    copyHint: "Replace what is already at the destination. This cannot be undone.",
    moveHint: "Replace what is already at the destination. This cannot be undone.",
  },
];

const serverSide = "The copy happens inside S3: no object bytes pass through this computer.";

export function copyPlanTitle(operation: CopyOperation, plan: CopyPlan | null, pickedCount: number): string {
  const count = plan ? formatCount(plan.objectCount, "object") : formatCount(pickedCount);
  return `${operation} ${count} to the other pane?`;
}

export function copyPlanDescription(operation: CopyOperation, plan: CopyPlan | null): string {
  if (!plan) return `Working out exactly what would be ${operation === "Move" ? "moved" : "copied"}\u2026`;
  if (operation === "Move") {
    const first =
      "Each object is copied, the copy is checked against the original, and only then is the original removed from the source.";
    return plan.route === "ViaThisComputer"
      ? `${first} The source and the destination are in different accounts, so the bytes go through this computer: it uses your own internet connection, and AWS may charge you for the data transfer.`
      : `${first} ${serverSide}`;
  }
  return plan.route === "ViaThisComputer"
    ? "The source and the destination are in different accounts, so this copy goes through this computer: it uses your own internet connection, and AWS may charge you for the data transfer."
    : serverSide;
}

export function moveRemovalText(versioning: VersioningState | null | undefined): string {
  return versioning === "Enabled" || versioning === "Suspended"
    ? "Once each copy is verified, the original is removed from the source. The source bucket keeps versions, so removing an object adds a delete marker and the original version stays recoverable."
    : "Once each copy is verified, the original is removed from the source. If a copy fails or cannot be verified, that original is left where it is.";
}

export function relayNoticeText(plan: CopyPlan): string {
  return `About ${formatBytes(plan.totalBytes)} will be downloaded and uploaded again through this computer.`;
}

export function unavailableNoticeText(operation: CopyOperation, n: number): string {
  let text = `At least ${formatCount(n, "object")} cannot be ${operation === "Move" ? "moved" : "copied"} \u2014 encrypted with a customer-supplied key, or in an archive storage class that has not been restored.`;
  text += n === 1 ? " It is still queued, and will fail individually with the reason." : " They are still queued, and will fail individually with the reason.";
  if (operation === "Move") text += n === 1 ? " Its original will be left where it is." : " Their originals will be left where they are.";
  return text;
}

export function existingGroupText(n: number): string {
  return n === 1
    ? "One object is already at the destination. What should Quorvane do?"
    : `${formatNumber(n)} objects are already at the destination. What should Quorvane do?`;
}

export const sampleKeyLimit = 6;

export function sentTooltip(operation: CopyOperation): string {
  return operation === "Move" ? "The move has been sent." : "The copy has been sent.";
}

export interface CopyReplaceText {
  title: string;
  description: string;
  item: string;
  confirmLabel: string;
}

export function copyReplaceText(operation: CopyOperation, n: number, sourceLabel: string, versioning: VersioningState | null | undefined): CopyReplaceText {
  const title = n === 1 ? "Replace the object at the destination?" : `Replace ${formatCount(n, "object")} at the destination?`;
  let description = `This replaces ${formatCount(n, "object")} already at the destination with the copies. The previous contents are gone unless that bucket has versioning switched on.`;
  if (operation === "Move") description += ` ${moveRemovalText(versioning)}`;
  return {
    title,
    description,
    item: `${operation === "Move" ? "Moving from" : "Copying from"} ${sourceLabel}`,
    confirmLabel: n === 1 ? "Replace" : `Replace ${formatNumber(n)}`,
  };
}
