// What the delete dialogs, the progress banner and the closing note say, by what is deleted.
import { formatBytes, formatCount } from "../format";
import type { DeleteFailure, DeletePlan } from "../ipc/types";

export type DeleteIntent = { kind: "objects" } | { kind: "versions"; versions: number; markers: number };
export type DeleteOutcome = "done" | "cancelled" | "failed";

export const objectsIntent: DeleteIntent = { kind: "objects" };

type PlanFacts = Pick<DeletePlan, "mode" | "objectCount">;

/** The intent the texts follow: a versions intent only when it still counts what the plan holds. */
export function effectiveIntent(plan: PlanFacts, intent: DeleteIntent): DeleteIntent {
  if (plan.mode !== "Versions") return objectsIntent;
  if (intent.kind === "versions" && intent.versions + intent.markers === plan.objectCount) return intent;
  return { kind: "versions", versions: plan.objectCount, markers: 0 };
}

const isRestore = (intent: DeleteIntent) => intent.kind === "versions" && intent.versions === 0 && intent.markers > 0;

interface Words {
  noun: string;
  participle: string;
  action: string;
  Action: string;
}

/** A restore loses nothing, so only a delete that does is confirmed by typing the plan's phrase. */
export function phraseToType(plan: Pick<DeletePlan, "mode" | "objectCount" | "confirmationPhrase">, intent: DeleteIntent): string | null {
  return isRestore(effectiveIntent(plan, intent)) ? null : plan.confirmationPhrase;
}

export function deleteWords(intent: DeleteIntent): Words {
  if (isRestore(intent)) return { noun: "delete marker", participle: "removed", action: "restore", Action: "Restore" };
  return { noun: intent.kind === "objects" ? "object" : "version", participle: "deleted", action: "delete", Action: "Delete" };
}

export function deleteCountText(plan: Pick<DeletePlan, "mode" | "objectCount" | "totalBytes">, intent: DeleteIntent): string {
  const text = formatCount(plan.objectCount, deleteWords(effectiveIntent(plan, intent)).noun);
  return plan.totalBytes === 0 && plan.objectCount > 0 ? text : `${text} \u00b7 ${formatBytes(plan.totalBytes)}`;
}

export function deleteTitle(plan: PlanFacts, intent: DeleteIntent): string {
  const shown = effectiveIntent(plan, intent);
  const count = formatCount(plan.objectCount, deleteWords(shown).noun);
  if (shown.kind === "objects") return `Delete ${count}?`;
  return isRestore(shown) ? `Remove ${count}?` : `Permanently delete ${count}?`;
}

export function deleteConfirmLabel(plan: PlanFacts, intent: DeleteIntent): string {
  const shown = effectiveIntent(plan, intent);
  if (shown.kind === "objects") return "Delete";
  if (isRestore(shown)) return shown.markers === 1 ? "Remove delete marker" : "Remove delete markers";
  return "Permanently delete";
}

export function deleteDescription(plan: Pick<DeletePlan, "mode" | "objectCount" | "recoverable" | "versioning">, intent: DeleteIntent): string {
  const shown = effectiveIntent(plan, intent);
  if (shown.kind === "versions") {
    if (isRestore(shown)) {
      return shown.markers === 1
        ? "Removing the delete marker brings the object back: the version under it becomes the current one again. No version is deleted."
        : "Removing these delete markers brings the objects back: the version under each becomes the current one again. No version is deleted.";
    }
    if (shown.markers > 0) {
      return `This permanently deletes ${formatCount(shown.versions, "version")}. It also removes ${formatCount(shown.markers, "delete marker")}, which brings back whatever that was hiding. This can't be undone.`;
    }
    return "This permanently deletes the selected versions. This can't be undone.";
  }
  if (plan.recoverable) return "Delete markers will be added. Previous versions are kept and can be restored.";
  switch (plan.versioning) {
    case "Suspended":
      return "Versioning is suspended on this bucket, so this may permanently delete objects \u2014 anything with no stored version is gone for good. This can't be undone.";
    case "Unknown":
      return "Quorvane could not read this bucket's versioning state, so this may permanently delete objects. This can't be undone.";
    default:
      return "This permanently deletes the objects. This can't be undone.";
  }
}

export function deleteFailureReasonText(reason: DeleteFailure["reason"], accountLabel: string): string {
  switch (reason) {
    case "AccessDenied":
      return `This account isn't allowed to delete it (${accountLabel}).`;
    case "ObjectLocked":
      return "Protected by Object Lock or a legal hold, so S3 refused to delete it.";
    case "MfaDeleteRequired":
      return "The bucket requires MFA delete; Quorvane can't do this yet.";
    case "NoSuchVersion":
      return "That version no longer exists \u2014 somebody else may have removed it.";
    case "Throttled":
      return "AWS kept rate-limiting this one. Try it again in a moment.";
    default:
      return "S3 refused this one. Its own message is below.";
  }
}

export function deleteResultTitle(outcome: DeleteOutcome, intent: DeleteIntent): string {
  const w = deleteWords(intent);
  if (outcome === "done") return `Some ${w.noun}s were not ${w.participle}`;
  return outcome === "cancelled" ? `${w.Action} cancelled` : `${w.Action} stopped early`;
}

export function deleteResultDescription(outcome: DeleteOutcome, deleted: number, failedCount: number, intent: DeleteIntent): string {
  const w = deleteWords(intent);
  const s = `${formatCount(deleted, w.noun)} ${w.participle}`;
  const f = formatCount(failedCount, w.noun);
  if (outcome === "done") return `${s}. ${f} could not be ${w.participle} \u2014 S3 refused these individually, and the rest of the ${w.action} went through.`;
  if (outcome === "cancelled") return `${s} before the ${w.action} was cancelled, and ${f} could not be ${w.participle}. Nothing else was touched.`;
  return `${s} before the ${w.action} stopped, and ${f} could not be ${w.participle}. Nothing after that point was touched.`;
}

/** The note of a delete that ended without failures; null after an error, which is shown instead. */
export function deleteEndNote(outcome: DeleteOutcome, deleted: number, intent: DeleteIntent): string | null {
  const w = deleteWords(intent);
  if (outcome === "cancelled") return `${w.Action} cancelled \u2014 ${formatCount(deleted, w.noun)} ${w.participle}.`;
  if (outcome !== "done") return null;
  if (isRestore(intent)) {
    return deleted === 1
      ? "Removed 1 delete marker. The object is back in the listing."
      : `Removed ${formatCount(deleted, "delete marker")}. Those objects are back in the listing.`;
  }
  if (intent.kind === "versions") return `Permanently deleted ${formatCount(deleted, "version")}.`;
  return `Deleted ${formatCount(deleted, "object")}.`;
}

export function deleteProgressTitle(total: number, intent: DeleteIntent): string {
  const w = deleteWords(intent);
  const count = formatCount(total, w.noun);
  if (isRestore(intent)) return `Removing ${count}`;
  return intent.kind === "versions" ? `Permanently deleting ${count}` : `Deleting ${count}`;
}

export const deleteAlreadyRunningNote = "A delete is already running. Wait for it to finish, or cancel it first.";
