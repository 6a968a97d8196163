// Texts and reasons of the pane commands that run without a transfer or delete flow.
import type { GridRow } from "../grid/gridRow";

export const clipboardFailure = { kind: "Internal", message: "Could not write to the clipboard. Your system may not allow it." };
export const notYetAvailableNote = "This action is not available yet.";

export const copiedKeysNote = (count: number) => (count === 1 ? "Copied the key." : `Copied ${count.toLocaleString()} keys.`);
export const copiedVersionIdNote = "Copied the version ID.";
export const keysText = (rows: readonly GridRow[]) => rows.map((r) => r.key).join("\n");

export type Operation = "Copy" | "Move";

export interface CopyReasonInput {
  split: boolean;
  modifier: string;
  hasBucket: boolean;
  otherHasBucket: boolean;
}

export function copyMoveReason(operation: Operation, input: CopyReasonInput): string | null {
  const ing = operation === "Copy" ? "Copying" : "Moving";
  const verb = operation === "Copy" ? "copy" : "move";
  if (!input.split) {
    return `${ing} between folders needs split view. Turn it on with the Split view button (${input.modifier}+\\), then open a bucket in the second pane.`;
  }
  if (!input.hasBucket) return `Open a bucket in this pane first, then pick what to ${verb}.`;
  if (!input.otherHasBucket) return `Open a bucket in the other pane first \u2014 a ${verb} needs somewhere to go.`;
  return null;
}
