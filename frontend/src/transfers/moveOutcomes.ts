// What became of a finished move, and the texts that say so.
import { formatNumber } from "../format";
import type { TransferVerification } from "./transferTypes";
import { isFinishedState, type TransferRow } from "./transferStore";

export const moveOutcomes = [
  "moved",
  "sourceAlreadyGone",
  "copiedUnverified",
  "copiedSourceChanged",
  "copiedOriginalKept",
  "failed",
  "skipped",
] as const;

export type MoveOutcome = (typeof moveOutcomes)[number];
export type MoveOutcomeCounts = Record<MoveOutcome, number>;
export type MoveKeepReason = "changed" | "changedCopyUnchecked" | "versionUnknown" | "unspecified";

type MoveLike = Pick<TransferRow, "direction" | "state" | "failedAt" | "moveRefusal" | "error" | "verification">;

const finishedMove = (row: MoveLike) => row.direction === "Move" && isFinishedState(row.state);

export function moveKeepReason(row: MoveLike): MoveKeepReason | null {
  if (!finishedMove(row) || row.failedAt !== "DeleteSource" || row.error?.kind !== "Conflict") return null;
  switch (row.moveRefusal) {
    case "SourceVersionChanged":
      return "changed";
    case "SourceVersionChangedCopyUnverified":
      return "changedCopyUnchecked";
    case "SourceVersionUnknown":
      return "versionUnknown";
    default:
      return "unspecified";
  }
}

export function isSourceAlreadyGone(row: MoveLike): boolean {
  return (
    finishedMove(row) && row.failedAt === "DeleteSource" && row.error?.kind === "NoSuchKey" && row.moveRefusal === "SourceAlreadyGone"
  );
}

export function moveOutcome(row: MoveLike): MoveOutcome | null {
  if (!finishedMove(row)) return null;
  if (row.state === "Completed") return "moved";
  if (row.state === "Skipped") return "skipped";
  switch (row.failedAt) {
    case "Verify":
      return "copiedUnverified";
    case "DeleteSource":
      if (moveKeepReason(row)) return "copiedSourceChanged";
      return isSourceAlreadyGone(row) ? "sourceAlreadyGone" : "copiedOriginalKept";
    default:
      return "failed";
  }
}

export function copiedButKept(row: MoveLike): boolean {
  const outcome = moveOutcome(row);
  return outcome === "copiedUnverified" || outcome === "copiedOriginalKept" || outcome === "copiedSourceChanged";
}

export function retryBlocked(row: MoveLike): boolean {
  return moveKeepReason(row) === "changedCopyUnchecked" || isSourceAlreadyGone(row);
}

export function shownVerification(row: MoveLike): TransferVerification | null {
  if (!finishedMove(row) || row.failedAt !== "DeleteSource" || moveKeepReason(row)) return null;
  return row.verification ?? null;
}

const withMessage = (sentence: string, m: string | null) => (m == null ? sentence : `${sentence.replace(/\.$/, "")}: ${m}`);
const messageFirst = (sentence: string, m: string | null) => (m == null ? sentence : `${m} ${sentence}`);

function keepReasonText(reason: MoveKeepReason, m: string | null): string {
  switch (reason) {
    case "changed":
      return withMessage(
        "Copied, but the original was kept because it changed after it was copied, so the copy is of the earlier version \u2014 compare the two before you delete either.",
        m,
      );
    case "changedCopyUnchecked":
      return m == null
        ? "Copied, but the original was kept because it changed after it was copied, and the copy was not checked again \u2014 compare the two before you delete either."
        : `Copied, but the original was kept because it changed after it was copied, and the copy was not checked again: ${m}`;
    case "versionUnknown":
      return withMessage(
        "Copied, but the original was kept because the move could not confirm it is the object that was copied \u2014 nothing is known to have been lost, but compare the two before you delete either.",
        m,
      );
    case "unspecified":
      return withMessage(
        "Copied, but the original was kept and may no longer be the version that was copied, so compare the two before you delete either.",
        m,
      );
  }
}

export function moveFailureText(row: MoveLike): string | null {
  if (!finishedMove(row) || row.state === "Completed" || row.state === "Skipped") return null;
  // A blank message adds nothing but a dangling colon.
  const m = row.error?.message?.trim() ? row.error.message : null;
  switch (row.failedAt) {
    case "DeleteSource": {
      const reason = moveKeepReason(row);
      if (reason) return keepReasonText(reason, m);
      if (isSourceAlreadyGone(row)) {
        return withMessage(
          "Copied and verified, and the original was already gone \u2014 something else removed it while the move was running, so there is nothing left to do.",
          m,
        );
      }
      return withMessage("Copied, but the original could not be removed.", m);
    }
    case "Verify":
      return withMessage("Copied, but the copy could not be checked against the original, so the original was kept.", m);
    case "Copy":
      return messageFirst("Nothing was copied, and the original is untouched.", m);
    default:
      return messageFirst(
        "The original is still there. Quorvane could not tell whether a copy reached the destination, so check it before deleting anything.",
        m,
      );
  }
}

export function emptyMoveOutcomeCounts(): MoveOutcomeCounts {
  return { moved: 0, sourceAlreadyGone: 0, copiedUnverified: 0, copiedSourceChanged: 0, copiedOriginalKept: 0, failed: 0, skipped: 0 };
}

export function countMoveOutcomes(rows: readonly MoveLike[]): MoveOutcomeCounts {
  const counts = emptyMoveOutcomeCounts();
  for (const row of rows) {
    const outcome = moveOutcome(row);
    if (outcome) counts[outcome]++;
  }
  return counts;
}

export function sourceChangeAsserted(rows: readonly MoveLike[]): boolean {
  let any = false;
  for (const row of rows) {
    if (moveOutcome(row) !== "copiedSourceChanged") continue;
    const reason = moveKeepReason(row);
    if (reason !== "changed" && reason !== "changedCopyUnchecked") return false;
    any = true;
  }
  return any;
}

export function moveOutcomeCountText(outcome: MoveOutcome, n: number): string {
  const count = formatNumber(n);
  switch (outcome) {
    case "moved":
      return `${count} moved`;
    case "sourceAlreadyGone":
      return `${count} copied and verified, original already gone \u2014 nothing to do`;
    case "copiedUnverified":
      return `${count} copied but not verified, original kept`;
    case "copiedSourceChanged":
      return `${count} copied, original kept \u2014 check both before deleting`;
    case "copiedOriginalKept":
      return `${count} copied and verified, original kept`;
    case "failed":
      return `${count} failed, original kept`;
    case "skipped":
      return `${count} skipped, already at the destination`;
  }
}

export function moveSummaryText(counts: MoveOutcomeCounts, asserted: boolean): string | null {
  if (moveOutcomes.every((o) => o === "moved" || counts[o] === 0)) return null;
  const collected: string[] = [];
  if (counts.copiedOriginalKept > 0) {
    collected.push("Where the copy was verified and only the removal failed, the original is still there and still yours to delete.");
  }
  if (counts.copiedUnverified > 0) {
    collected.push(
      "Where the copy could not be checked against the original, nothing has shown the copy to be good, so check it before you delete the original.",
    );
  }
  if (counts.copiedSourceChanged > 0) {
    collected.push(
      asserted
        ? "Where the original changed after it was copied, compare it against the copy before you delete either one."
        : "Where the original may no longer be the version that was copied, compare it against the copy before you delete either one.",
    );
  }
  const gone =
    counts.sourceAlreadyGone > 0
      ? "Where something else had already removed the original, the copy was verified first, so nothing was lost and there is nothing left to do."
      : null;
  if (collected.length === 0) return gone ?? "No original was removed unless its copy was verified first, so nothing has been lost.";
  return `Some objects are now in both places. ${collected.join(" ")}${gone ? ` ${gone}` : ""}`;
}
