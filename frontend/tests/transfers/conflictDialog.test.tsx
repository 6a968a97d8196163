// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { TransferView } from "../../src/ipc/types";
import { conflictScopeLabel } from "../../src/transfers/conflictTexts";
import { TransferConflictDialog } from "../../src/transfers/TransferConflictDialog";
import { transferRow } from "../../src/transfers/transferStore";
import { moveView, view } from "./fixtures";

afterEach(cleanup);

function open(v: TransferView, ids: string[] = [v.transferId], scopes?: string[]) {
  const onResolve = vi.fn();
  const item = { ...transferRow({ ...v, state: "NeedsDecision" }), conflict: { target: "t", existingSize: 2500, existingModified: null } };
  render(
    <TransferConflictDialog item={item} accountLabel="Work" destinationLabel="Backup" applyToAllIds={ids} applyToAllScopes={scopes} onResolve={onResolve} onClose={vi.fn()} />,
  );
  return onResolve;
}
const choose = (label: string) => fireEvent.click(screen.getByRole("radio", { name: new RegExp(`^${label}`) }));
const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

describe("TransferConflictDialog", () => {
  it("starts on Skip and answers Keep both at once, without a set when the box is unchecked", () => {
    const onResolve = open(view("u1"), ["u1", "u2"]);
    expect((screen.getByRole("radio", { name: /^Skip/ }) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByTestId("conflict-existing-size").textContent).toBe("2.5 kB");
    choose("Keep both");
    press("Apply");
    expect(onResolve).toHaveBeenCalledWith({ decision: "Rename", applyToAll: false, overwriteConfirmed: false });
  });

  it("replaces three waiting uploads only after a second confirmation naming them", () => {
    const onResolve = open(view("u1", { key: "a.txt" }), ["u1", "u2", "u3"]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Apply to all 3 waiting uploads for this account" }));
    choose("Replace");
    press("Continue\u2026");
    expect(onResolve).not.toHaveBeenCalled();
    expect(screen.getByRole("heading", { name: "Replace 3 files?" })).toBeTruthy();
    expect(screen.getByText(/^This replaces 3 objects in S3 with the local files\./)).toBeTruthy();
    expect(screen.getByText("and 2 more waiting for a decision")).toBeTruthy();
    // Cancel goes back to the choice, which is kept.
    press("Cancel");
    expect((screen.getByRole("radio", { name: /^Replace/ }) as HTMLInputElement).checked).toBe(true);
    press("Continue\u2026");
    press("Replace 3");
    expect(onResolve).toHaveBeenCalledWith({ decision: "Overwrite", applyToAll: true, transferIds: ["u1", "u2", "u3"], overwriteConfirmed: true });
  });

  it("offers no Replace for a copy that does not name its destination", () => {
    open(moveView("c", { direction: "Copy", destination: null }));
    expect(screen.getByTestId("conflict-existing").textContent).toBe("Not known");
    expect(screen.getByTestId("conflict-no-replace")).toBeTruthy();
    expect(screen.queryByRole("radio", { name: /^Replace/ })).toBeNull();
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(screen.getByTestId("confirm-scope").textContent).toBe("a destination this transfer does not name");
  });

  it("titles one copy's replacement as an object at the destination, with several scopes listed", () => {
    const onResolve = open(moveView("c", { direction: "Copy" }), ["c", "d"], ["archive \u00B7 Backup", "other \u00B7 Backup"]);
    fireEvent.click(screen.getByRole("checkbox"));
    choose("Replace");
    press("Continue\u2026");
    expect(screen.getByRole("heading", { name: "Replace 2 objects?" })).toBeTruthy();
    expect(screen.getByTestId("confirm-scope").textContent).toBe("2 objects in 2 different locations");
    press("Replace 2");
    expect(onResolve).toHaveBeenCalledWith(expect.objectContaining({ transferIds: ["c", "d"], overwriteConfirmed: true }));
  });
});

describe("conflictScopeLabel", () => {
  const table: [string, TransferView, string | undefined, string][] = [
    ["an upload", view("u"), "Backup", "photos \u00B7 Work"],
    ["a copy", moveView("c", { direction: "Copy" }), "Backup", "archive \u00B7 Backup"],
    ["a copy to an unknown account", moveView("c"), undefined, "archive \u00B7 an account that is not in your list"],
    ["a copy without a destination", moveView("c", { destination: null }), "Backup", "a destination this transfer does not name"],
  ];
  it.each(table)("%s", (_name, v, destinationLabel, text) => {
    expect(conflictScopeLabel(transferRow(v), { accountLabel: "Work", destinationLabel })).toBe(text);
  });
});
