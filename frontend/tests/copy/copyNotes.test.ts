import { describe, expect, it } from "vitest";
import { copyResultNote, settleNotes, type PendingNote } from "../../src/copy/useCopyNotes";
import type { TransferView } from "../../src/ipc/types";
import { createTransferStore, loadTransfers, transferSnapshot } from "../../src/transfers/transferStore";
import { moveView } from "../transfers/fixtures";

const snap = (views: TransferView[]) => {
  const store = createTransferStore();
  loadTransfers(store, views);
  return transferSnapshot(store, 0);
};
const copyView = (id: string, state: TransferView["state"]) => moveView(id, { direction: "Copy", state });
const pending = (copy: boolean): PendingNote => ({
  paneId: "a",
  note: "Copying 2 objects to team-archive.",
  ids: ["c1", "c2"],
  copy,
  destinationLabel: "team-archive",
  seen: new Set(),
});

describe("settleNotes", () => {
  const cases: [string, boolean, TransferView[], string | null][] = [
    ["a copy still running keeps its note", true, [copyView("c1", "Completed"), copyView("c2", "Running")], null],
    ["a copy not yet in the queue keeps its note", true, [copyView("c1", "Completed")], null],
    ["a copy whose transfers all completed says so", true, [copyView("c1", "Completed"), copyView("c2", "Completed")], "Copied 2 objects to team-archive."],
    ["a copy of which one failed says how many went", true, [copyView("c1", "Completed"), copyView("c2", "Failed")],
      "Copied 1 of 2 objects to team-archive. The others are in Transfers."],
    ["a finished move's note ends", false, [moveView("c1", { state: "Completed" }), moveView("c2", { state: "Completed" })], ""],
  ];
  it.each(cases)("%s", (_name, copy, views, to) => {
    const { still, settled } = settleNotes([pending(copy)], snap(views));
    if (to === null) {
      expect(settled).toEqual([]);
      expect(still).toHaveLength(1);
    } else {
      expect(settled).toEqual([{ paneId: "a", from: "Copying 2 objects to team-archive.", to }]);
      expect(still).toEqual([]);
    }
  });

  it("counts a transfer cleared from the queue after it was seen as ended", () => {
    const note = pending(true);
    expect(settleNotes([note], snap([copyView("c1", "Completed"), copyView("c2", "Running")])).settled).toEqual([]);
    expect(settleNotes([note], snap([copyView("c2", "Completed")])).settled[0].to).toBe(
      "Copied 1 of 2 objects to team-archive. The others are in Transfers.",
    );
  });

  it("says one object in the singular", () => expect(copyResultNote(1, 1, "x")).toBe("Copied 1 object to x."));
});
