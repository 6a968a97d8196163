// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { DeleteConfirmDialog } from "../../src/delete/DeleteConfirmDialog";
import { DeleteProgressBanner } from "../../src/delete/DeleteProgressBanner";
import { DeleteResultDialog } from "../../src/delete/DeleteResultDialog";
import {
  deleteConfirmLabel,
  deleteCountText,
  deleteDescription,
  deleteEndNote,
  deleteProgressTitle,
  deleteResultDescription,
  deleteResultTitle,
  deleteTitle,
  objectsIntent,
  type DeleteIntent,
} from "../../src/delete/deleteTexts";
import { ownText } from "../../src/format";
import type { DeletePlan } from "../../src/ipc/types";

afterEach(cleanup);

function dialogPlan(over: Partial<DeletePlan> = {}): DeletePlan {
  return {
    deletePlanId: "p",
    mode: "Current",
    versioning: "Enabled",
    recoverable: true,
    objectCount: 2,
    totalBytes: 2048,
    sampleKeys: ["a.txt", "b.txt"],
    prefixes: [],
    confirmationPhrase: null,
    ...over,
  };
}
const versionsPlan = (objectCount: number) => dialogPlan({ mode: "Versions", objectCount, recoverable: false });
const versions = (v: number, m: number): DeleteIntent => ({ kind: "versions", versions: v, markers: m });

describe("delete texts", () => {
  // [case, plan, intent, title, confirm label, start of the description]
  const plans: [string, DeletePlan, DeleteIntent, string, string, string][] = [
    ["objects kept as versions", dialogPlan(), objectsIntent, "Delete 2 objects?", "Delete", "Delete markers will be added."],
    ["objects in an unversioned bucket", dialogPlan({ recoverable: false, versioning: "Unversioned" }), objectsIntent, "Delete 2 objects?", "Delete", "This permanently deletes the objects."],
    ["objects with versioning suspended", dialogPlan({ recoverable: false, versioning: "Suspended" }), objectsIntent, "Delete 2 objects?", "Delete", "Versioning is suspended on this bucket"],
    ["objects with versioning unknown", dialogPlan({ recoverable: false, versioning: "Unknown" }), objectsIntent, "Delete 2 objects?", "Delete", "Quorvane could not read this bucket's versioning state"],
    ["three delete markers", versionsPlan(3), versions(0, 3), "Remove 3 delete markers?", "Remove delete markers", "Removing these delete markers brings the objects back"],
    ["one delete marker", versionsPlan(1), versions(0, 1), "Remove 1 delete marker?", "Remove delete marker", "Removing the delete marker brings the object back"],
    ["versions and a marker", versionsPlan(3), versions(2, 1), "Permanently delete 3 versions?", "Permanently delete", "This permanently deletes 2 versions. It also removes 1 delete marker,"],
    ["versions only", versionsPlan(2), versions(2, 0), "Permanently delete 2 versions?", "Permanently delete", "This permanently deletes the selected versions."],
    ["versions of which some were gone", versionsPlan(2), versions(0, 3), "Permanently delete 2 versions?", "Permanently delete", "This permanently deletes the selected versions."],
    ["a current plan with a versions intent", dialogPlan(), versions(0, 2), "Delete 2 objects?", "Delete", "Delete markers will be added."],
  ];
  it.each(plans)("%s", (_name, plan, intent, title, label, description) => {
    expect(deleteTitle(plan, intent)).toBe(title);
    expect(deleteConfirmLabel(plan, intent)).toBe(label);
    expect(deleteDescription(plan, intent).startsWith(description)).toBe(true);
  });

  it.each([
    [dialogPlan({ objectCount: 100, totalBytes: 0 }), "100 objects"],
    [dialogPlan({ objectCount: 1, totalBytes: 1500 }), "1 object \u00b7 1.5 kB"],
    [dialogPlan({ objectCount: 0, totalBytes: 0 }), "0 objects \u00b7 0 B"],
    [versionsPlan(2), "2 versions \u00b7 2.0 kB"],
  ])("counts %#", (plan, text) => expect(deleteCountText(plan, objectsIntent)).toBe(text));

  // [outcome, deleted, failed, intent, title, description, note]
  const results: [("done" | "cancelled" | "failed"), number, number, DeleteIntent, string, string, string | null][] = [
    ["done", 5, 2, objectsIntent, "Some objects were not deleted", "5 objects deleted. 2 objects could not be deleted \u2014 S3 refused these individually, and the rest of the delete went through.", "Deleted 5 objects."],
    ["cancelled", 1, 1, objectsIntent, "Delete cancelled", "1 object deleted before the delete was cancelled, and 1 object could not be deleted. Nothing else was touched.", "Delete cancelled \u2014 1 object deleted."],
    ["failed", 0, 3, versions(3, 0), "Delete stopped early", "0 versions deleted before the delete stopped, and 3 versions could not be deleted. Nothing after that point was touched.", null],
    ["done", 2, 1, versions(0, 3), "Some delete markers were not removed", "2 delete markers removed. 1 delete marker could not be removed \u2014 S3 refused these individually, and the rest of the restore went through.", "Removed 2 delete markers. Those objects are back in the listing."],
    ["cancelled", 2, 0, versions(0, 3), "Restore cancelled", "2 delete markers removed before the restore was cancelled, and 0 delete markers could not be removed. Nothing else was touched.", "Restore cancelled \u2014 2 delete markers removed."],
    ["done", 1, 0, versions(0, 1), "Some delete markers were not removed", "1 delete marker removed. 0 delete markers could not be removed \u2014 S3 refused these individually, and the rest of the restore went through.", "Removed 1 delete marker. The object is back in the listing."],
    ["done", 4, 0, versions(4, 0), "Some versions were not deleted", "4 versions deleted. 0 versions could not be deleted \u2014 S3 refused these individually, and the rest of the delete went through.", "Permanently deleted 4 versions."],
  ];
  it.each(results)("a %s delete of %i with %i failures", (outcome, deleted, failed, intent, title, description, note) => {
    expect(deleteResultTitle(outcome, intent)).toBe(title);
    expect(deleteResultDescription(outcome, deleted, failed, intent)).toBe(description);
    expect(deleteEndNote(outcome, deleted, intent)).toBe(note);
  });

  it.each([
    [objectsIntent, "Deleting 1,200 objects"],
    [versions(2, 1), "Permanently deleting 1,200 versions"],
    [versions(0, 2), "Removing 1,200 delete markers"],
  ])("titles the progress %#", (intent, text) => expect(deleteProgressTitle(1200, intent)).toBe(text));
});

describe("DeleteConfirmDialog", () => {
  const renderConfirm = (plan: DeletePlan | null, typed = "", over: Partial<Parameters<typeof DeleteConfirmDialog>[0]> = {}) => {
    const props = {
      plan,
      intent: objectsIntent,
      bucket: "photos",
      accountLabel: ownText("Work"),
      typed,
      rejected: null,
      submitting: false,
      onTyped: vi.fn(),
      onConfirm: vi.fn(),
      onClose: vi.fn(),
      ...over,
    };
    render(<DeleteConfirmDialog {...props} />);
    return props;
  };
  const confirmButton = () => screen.queryByRole("button", { name: /^(Delete|Starting the delete…)$/ });

  it("confirms only once the phrase is typed exactly", () => {
    const plan = dialogPlan({ confirmationPhrase: "Holiday", prefixes: ["Holiday/"] });
    renderConfirm(plan, "holiday");
    expect(confirmButton()).toHaveProperty("disabled", true);
    expect(screen.getByText("Exactly as shown, including capitals.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Type Holiday to confirm"), { target: { value: "Holiday" } });
    cleanup();
    const props = renderConfirm(plan, "Holiday");
    fireEvent.click(confirmButton()!);
    expect(props.onConfirm).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("delete-folders").textContent).toBe("Includes everything inside Holiday/.");
  });

  it("confirms by Enter in the phrase field once the phrase is typed", () => {
    const plan = dialogPlan({ confirmationPhrase: "Holiday", prefixes: ["Holiday/"] });
    for (const [typed, calls] of [["Holida", 0], ["Holiday", 1]] as const) {
      const props = renderConfirm(plan, typed);
      fireEvent.submit(screen.getByLabelText("Type Holiday to confirm"));
      expect(props.onConfirm).toHaveBeenCalledTimes(calls);
      cleanup();
    }
  });

  it("asks no phrase of a restore, which deletes nothing for good", () => {
    const restore = dialogPlan({ mode: "Versions", objectCount: 2, recoverable: false, confirmationPhrase: "permanently delete" });
    const props = renderConfirm(restore, "", { intent: versions(0, 2) });
    expect(screen.queryByLabelText(/to confirm/)).toBeNull();
    const remove = screen.getByRole("button", { name: "Remove delete markers" });
    expect(remove).toHaveProperty("disabled", false);
    fireEvent.click(remove);
    expect(props.onConfirm).toHaveBeenCalledTimes(1);
    expect(deleteDescription(restore, versions(0, 2))).not.toMatch(/for good|can't be undone/);
    cleanup();
    // A version among them is lost for good: the phrase is asked.
    renderConfirm(restore, "", { intent: versions(1, 1) });
    expect(screen.getByLabelText("Type permanently delete to confirm")).toBeTruthy();
  });

  it.each([
    ["longer than can be shown", "p".repeat(121)],
    ["holding a control character", "bad\u0007name"],
  ])("says a phrase %s cannot be typed from the screen", (_name, phrase) => {
    renderConfirm(dialogPlan({ confirmationPhrase: phrase }), "");
    expect(screen.getByText(/cannot be typed from what is above/)).toBeTruthy();
    expect(confirmButton()).toHaveProperty("disabled", true);
  });

  it("shows the core's refusal and, while sending, locks both buttons", () => {
    renderConfirm(dialogPlan({ confirmationPhrase: "x" }), "x", { rejected: 'Type "x" to confirm this delete.', submitting: true });
    expect(screen.getByTestId("delete-rejected").textContent).toBe(
      'That did not match, so nothing was deleted. Type the confirmation exactly as shown and try again. Type "x" to confirm this delete.',
    );
    expect(confirmButton()?.textContent).toBe("Starting the delete…");
    expect(confirmButton()).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Cancel" })).toHaveProperty("disabled", true);
    expect(screen.getByLabelText("Type x to confirm")).toHaveProperty("disabled", true);
  });

  it("lists the samples and how many more, each versioned key once", () => {
    renderConfirm(dialogPlan({ mode: "Versions", objectCount: 5, sampleKeys: ["k", "k", "j"] }), "", { intent: versions(5, 0) });
    expect(screen.getByTestId("delete-samples").textContent).toBe("kjand 2 more");
  });

  it.each([
    ["versions", dialogPlan({ mode: "Versions", objectCount: 0 }), "The versions you selected are not there any more. Nothing was deleted."],
    ["a folder", dialogPlan({ objectCount: 0, prefixes: ["old/"] }), "There is nothing under what you selected \u2014 the folder is already empty. Nothing was deleted."],
    ["objects", dialogPlan({ objectCount: 0 }), "The objects you selected are not there any more. Nothing was deleted."],
  ])("says there is nothing to delete for %s, with only Close", (_name, plan, text) => {
    renderConfirm(plan);
    expect(screen.getByRole("dialog", { name: "Nothing to delete" }).textContent).toContain(text);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Close"]);
  });

  it("has no confirm button while planning", () => {
    renderConfirm(null);
    expect(screen.getByRole("dialog", { name: "Preparing to delete…" })).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Cancel"]);
  });
});

describe("DeleteResultDialog and DeleteProgressBanner", () => {
  it("lists 50 of 57 failures and counts the rest", () => {
    const failures = Array.from({ length: 57 }, (_, i) => ({ key: `k${i}`, versionId: i === 0 ? "v".repeat(40) : null, reason: "ObjectLocked" as const, message: i === 0 ? "Locked\u202Ehere" : "" }));
    render(<DeleteResultDialog bucket="photos" accountLabel={ownText("Work")} intent={objectsIntent} outcome="done" deleted={3} failures={failures} onClose={() => {}} />);
    const items = screen.getByTestId("delete-failures").querySelectorAll("li");
    expect(items).toHaveLength(50);
    expect(items[0].textContent).toBe(`k0 @ vvvvvvvv\u2026vvvvvvvProtected by Object Lock or a legal hold, so S3 refused to delete it.Locked\\u202Ehere`);
    expect(screen.getByText("and 7 more that could not be deleted.")).toBeTruthy();
    expect(document.activeElement?.textContent).toBe("Close");
  });

  it.each([
    [{ deleted: 1000, failed: 2, total: 1200, cancelling: false }, "Deleting 1,200 objects", "1,002 of 1,200 objects \u00b7 2 objects refused", "Deleting, 1,002 of 1,200 objects", "84"],
    [{ deleted: 3, failed: 0, total: 0, cancelling: true }, "Stopping the delete\u2026", "3 of 0 objects", "Stopping, 3 of 0 objects", null],
  ])("shows progress %#", (state, title, line, valueText, percent) => {
    const onCancel = vi.fn();
    render(<DeleteProgressBanner bucket="photos" accountLabel={ownText("Work")} intent={objectsIntent} {...state} onCancel={onCancel} />);
    const banner = screen.getByTestId("delete-status");
    expect(banner.querySelector(".banner__title")?.textContent).toBe(title);
    expect(screen.getByText(line)).toBeTruthy();
    const bar = screen.getByRole("progressbar", { name: "Delete progress" });
    expect(bar.getAttribute("aria-valuetext")).toBe(valueText);
    expect(bar.getAttribute("aria-valuenow")).toBe(percent);
    const cancel = screen.getByRole("button", { name: state.cancelling ? "Stopping…" : "Cancel delete" });
    fireEvent.click(cancel);
    expect(onCancel).toHaveBeenCalledTimes(state.cancelling ? 0 : 1);
  });
});
