import { describe, expect, it } from "vitest";
import type { TransferView } from "../../src/ipc/types";
import {
  copiedButKept,
  countMoveOutcomes,
  emptyMoveOutcomeCounts,
  moveFailureText,
  moveKeepReason,
  moveOutcome,
  moveOutcomeCountText,
  moveSummaryText,
  retryBlocked,
  shownVerification,
  sourceChangeAsserted,
  type MoveOutcomeCounts,
} from "../../src/transfers/moveOutcomes";
import { transferRow } from "../../src/transfers/transferStore";
import { transferActions } from "../../src/transfers/transferTexts";
import { moveView, view } from "./fixtures";

// Blank messages, so the table reads the texts without the core's sentence.
const conflict = { kind: "Conflict", message: "" };
const gone = { kind: "NoSuchKey", message: " " };
const row = (over: Partial<TransferView>) => transferRow(moveView("m", over));

describe("move outcomes", () => {
  // state, failedAt, error, refusal -> outcome, keep reason, retry offered, text without the message
  const table: {
    name: string;
    over: Partial<TransferView>;
    outcome: string | null;
    keep: string | null;
    actions: string[];
    text: string | null;
  }[] = [
    { name: "a completed move", over: { state: "Completed" }, outcome: "moved", keep: null, actions: [], text: null },
    { name: "a skipped move", over: { state: "Skipped" }, outcome: "skipped", keep: null, actions: [], text: null },
    { name: "a running move", over: { state: "Running" }, outcome: null, keep: null, actions: ["pause", "cancel"], text: null },
    {
      name: "failed while copying",
      over: { state: "Failed", failedAt: "Copy" },
      outcome: "failed",
      keep: null,
      actions: ["retry"],
      text: "Nothing was copied, and the original is untouched.",
    },
    {
      name: "failed while verifying",
      over: { state: "Failed", failedAt: "Verify" },
      outcome: "copiedUnverified",
      keep: null,
      actions: ["retry"],
      text: "Copied, but the copy could not be checked against the original, so the original was kept.",
    },
    {
      name: "the original could not be removed",
      over: { state: "Failed", failedAt: "DeleteSource", error: { kind: "AccessDenied", message: "" } },
      outcome: "copiedOriginalKept",
      keep: null,
      actions: ["retry"],
      text: "Copied, but the original could not be removed.",
    },
    {
      name: "the original changed after the copy",
      over: { state: "Failed", failedAt: "DeleteSource", error: conflict, moveRefusal: "SourceVersionChanged" },
      outcome: "copiedSourceChanged",
      keep: "changed",
      actions: ["retry"],
      text: "Copied, but the original was kept because it changed after it was copied, so the copy is of the earlier version \u2014 compare the two before you delete either.",
    },
    {
      name: "the original changed and the copy was not checked again",
      over: { state: "Failed", failedAt: "DeleteSource", error: conflict, moveRefusal: "SourceVersionChangedCopyUnverified" },
      outcome: "copiedSourceChanged",
      keep: "changedCopyUnchecked",
      actions: [],
      text: "Copied, but the original was kept because it changed after it was copied, and the copy was not checked again \u2014 compare the two before you delete either.",
    },
    {
      name: "the original's version is unknown",
      over: { state: "Failed", failedAt: "DeleteSource", error: conflict, moveRefusal: "SourceVersionUnknown" },
      outcome: "copiedSourceChanged",
      keep: "versionUnknown",
      actions: ["retry"],
      text: "Copied, but the original was kept because the move could not confirm it is the object that was copied \u2014 nothing is known to have been lost, but compare the two before you delete either.",
    },
    {
      name: "a conflict without a named refusal",
      over: { state: "Failed", failedAt: "DeleteSource", error: conflict, moveRefusal: null },
      outcome: "copiedSourceChanged",
      keep: "unspecified",
      actions: ["retry"],
      text: "Copied, but the original was kept and may no longer be the version that was copied, so compare the two before you delete either.",
    },
    {
      name: "the original was already gone",
      over: { state: "Failed", failedAt: "DeleteSource", error: gone, moveRefusal: "SourceAlreadyGone" },
      outcome: "sourceAlreadyGone",
      keep: null,
      actions: [],
      text: "Copied and verified, and the original was already gone \u2014 something else removed it while the move was running, so there is nothing left to do.",
    },
    {
      name: "NoSuchKey without the gone refusal is a failed removal",
      over: { state: "Failed", failedAt: "DeleteSource", error: gone, moveRefusal: null },
      outcome: "copiedOriginalKept",
      keep: null,
      actions: ["retry"],
      text: "Copied, but the original could not be removed.",
    },
    {
      name: "cancelled without a recorded stage",
      over: { state: "Cancelled", failedAt: null },
      outcome: "failed",
      keep: null,
      actions: [],
      text: "The original is still there. Quorvane could not tell whether a copy reached the destination, so check it before deleting anything.",
    },
    {
      name: "cancelled after the copy, while verifying",
      over: { state: "Cancelled", failedAt: "Verify" },
      outcome: "copiedUnverified",
      keep: null,
      actions: ["retry"],
      text: "Copied, but the copy could not be checked against the original, so the original was kept.",
    },
    {
      name: "cancelled while copying",
      over: { state: "Cancelled", failedAt: "Copy" },
      outcome: "failed",
      keep: null,
      actions: [],
      text: "Nothing was copied, and the original is untouched.",
    },
  ];
  it.each(table)("$name", ({ over, outcome, keep, actions, text }) => {
    const r = row(over);
    expect({ outcome: moveOutcome(r), keep: moveKeepReason(r), actions: transferActions(r), text: moveFailureText(r) }).toEqual({
      outcome,
      keep,
      actions,
      text,
    });
    expect(copiedButKept(r)).toBe(["copiedUnverified", "copiedOriginalKept", "copiedSourceChanged"].includes(outcome ?? ""));
    expect(retryBlocked(r)).toBe(keep === "changedCopyUnchecked" || outcome === "sourceAlreadyGone");
  });

  it("puts the core's message where each text takes it", () => {
    const m = "Access Denied.";
    const cases: [Partial<TransferView>, string][] = [
      [{ failedAt: "Copy" }, "Access Denied. Nothing was copied, and the original is untouched."],
      [{ failedAt: null }, "Access Denied. The original is still there. Quorvane could not tell whether a copy reached the destination, so check it before deleting anything."],
      [{ failedAt: "Verify" }, "Copied, but the copy could not be checked against the original, so the original was kept: Access Denied."],
      [{ failedAt: "DeleteSource" }, "Copied, but the original could not be removed: Access Denied."],
      [
        { failedAt: "DeleteSource", moveRefusal: "SourceVersionChangedCopyUnverified", error: { kind: "Conflict", message: m } },
        "Copied, but the original was kept because it changed after it was copied, and the copy was not checked again: Access Denied.",
      ],
      [
        { failedAt: "DeleteSource", moveRefusal: "SourceAlreadyGone", error: { kind: "NoSuchKey", message: m } },
        "Copied and verified, and the original was already gone \u2014 something else removed it while the move was running, so there is nothing left to do: Access Denied.",
      ],
    ];
    for (const [over, text] of cases) expect(moveFailureText(row({ state: "Failed", error: { kind: "Network", message: m }, ...over }))).toBe(text);
  });

  it("says nothing for transfers that are not moves", () => {
    const upload = transferRow(view("u", { state: "Failed", failedAt: "DeleteSource", error: conflict }));
    expect([moveOutcome(upload), moveKeepReason(upload), moveFailureText(upload), shownVerification(upload)]).toEqual([null, null, null, null]);
    expect(transferActions(upload)).toEqual(["retry"]);
    expect(transferActions(transferRow(view("c", { state: "Cancelled" })))).toEqual([]);
  });

  it("shows the verification only of a removal that failed without a keep reason", () => {
    const checked = { method: "Checksum", algorithm: "CRC32" } as const;
    expect(shownVerification(row({ state: "Failed", failedAt: "DeleteSource", verification: checked }))).toEqual(checked);
    expect(shownVerification(row({ state: "Failed", failedAt: "DeleteSource", error: conflict, verification: checked }))).toBeNull();
    expect(shownVerification(row({ state: "Failed", failedAt: "Verify", verification: checked }))).toBeNull();
  });
});

describe("move summaries", () => {
  it("counts outcomes and asserts a change only when every changed row names one", () => {
    const rows = [
      row({ state: "Completed" }),
      row({ state: "Completed" }),
      row({ state: "Failed", failedAt: "DeleteSource", error: conflict, moveRefusal: "SourceVersionChanged" }),
      row({ state: "Running" }),
    ];
    expect(countMoveOutcomes(rows)).toEqual({ ...emptyMoveOutcomeCounts(), moved: 2, copiedSourceChanged: 1 });
    expect(sourceChangeAsserted(rows)).toBe(true);
    expect(sourceChangeAsserted([...rows, row({ state: "Failed", failedAt: "DeleteSource", error: conflict, moveRefusal: "SourceVersionUnknown" })])).toBe(false);
    expect(sourceChangeAsserted([row({ state: "Completed" })])).toBe(false);
  });

  it("writes each outcome's count with digit grouping", () => {
    const grouped = (1234).toLocaleString();
    expect(moveOutcomeCountText("moved", 1234)).toBe(`${grouped} moved`);
    expect(moveOutcomeCountText("skipped", 1)).toBe("1 skipped, already at the destination");
    expect(moveOutcomeCountText("sourceAlreadyGone", 2)).toBe("2 copied and verified, original already gone \u2014 nothing to do");
  });

  const some = (counts: Partial<MoveOutcomeCounts>) => ({ ...emptyMoveOutcomeCounts(), ...counts });
  const kept = "Where the copy was verified and only the removal failed, the original is still there and still yours to delete.";
  const unverified = "Where the copy could not be checked against the original, nothing has shown the copy to be good, so check it before you delete the original.";
  const changed = "Where the original changed after it was copied, compare it against the copy before you delete either one.";
  const maybe = "Where the original may no longer be the version that was copied, compare it against the copy before you delete either one.";
  const goneText = "Where something else had already removed the original, the copy was verified first, so nothing was lost and there is nothing left to do.";
  const summaries: [string, Partial<MoveOutcomeCounts>, boolean, string | null][] = [
    ["all moved", { moved: 3 }, false, null],
    ["only failures", { moved: 1, failed: 2 }, false, "No original was removed unless its copy was verified first, so nothing has been lost."],
    ["only skips", { skipped: 1 }, false, "No original was removed unless its copy was verified first, so nothing has been lost."],
    ["gone alone", { sourceAlreadyGone: 1, failed: 1 }, false, goneText],
    ["kept, unverified and asserted change, in that order", { copiedSourceChanged: 1, copiedUnverified: 1, copiedOriginalKept: 1 }, true, `Some objects are now in both places. ${kept} ${unverified} ${changed}`],
    ["an unasserted change, then the gone sentence", { copiedSourceChanged: 2, sourceAlreadyGone: 1 }, false, `Some objects are now in both places. ${maybe} ${goneText}`],
  ];
  it.each(summaries)("%s", (_name, counts, asserted, text) => {
    expect(moveSummaryText(some(counts), asserted)).toBe(text);
  });
});
