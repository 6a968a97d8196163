// Which rows a copy or move takes, where it goes, and the ask the flow starts from.
import { truncateMiddle } from "../format";
import type { CopyPlanRequest } from "../ipc/types";
import type { CopyOperation } from "./copyTexts";
import type { CopyAsk } from "./useCopyMoveFlow";

export interface CopyRowLike {
  kind: string;
  key: string;
}

export interface CopySelection {
  keys: string[];
  prefixes: string[];
}

export interface PaneTarget {
  accountContextId: string;
  bucket: string;
  prefix: string;
}

export interface CopyPane {
  paneId: string;
  target: PaneTarget | null;
  /** The account's label, or null when the account is not known. */
  accountLabel: string | null;
}

export const isCopyableRow = (row: CopyRowLike) => row.kind === "prefix" || row.kind === "object";

export function selectionUnderPrefix(rows: readonly CopyRowLike[], prefix: string): CopySelection {
  const under = rows.filter((r) => isCopyableRow(r) && r.key.startsWith(prefix) && r.key !== prefix);
  return {
    keys: under.filter((r) => r.kind === "object").map((r) => r.key),
    prefixes: under.filter((r) => r.kind === "prefix").map((r) => r.key),
  };
}

export function placeLabel(target: PaneTarget, accountLabel: string): string {
  const bucket = truncateMiddle(target.bucket, 120);
  return target.prefix === ""
    ? `${bucket} (bucket root) \u00B7 ${accountLabel}`
    : `${bucket}/${truncateMiddle(target.prefix, 120)} \u00B7 ${accountLabel}`;
}

export const paneScope = (target: PaneTarget) => `${target.accountContextId}/${target.bucket}/${target.prefix}`;

export function emptySelectionNote(operation: CopyOperation): string {
  return `Select an object or a folder to ${operation === "Move" ? "move" : "copy"} first.`;
}

export type CopyStart = { kind: "note"; text: string } | { kind: "ask"; ask: CopyAsk } | { kind: "none" };

/**
 * Turns a picked selection into the flow's ask. `reason` is why the copy cannot start (split view,
 * buckets, a flow already running), checked by the caller; `destinationPrefix` is a drop's folder.
 */
export function copyStart(input: {
  operation: CopyOperation;
  source: CopyPane;
  destination: CopyPane;
  selection: CopySelection;
  pickedCount: number;
  reason: string | null;
  destinationPrefix?: string;
}): CopyStart {
  const { operation, source, destination, selection } = input;
  if (input.reason) return { kind: "note", text: input.reason };
  if (!destination.target || !source.target || source.accountLabel == null || destination.accountLabel == null) return { kind: "none" };
  if (selection.keys.length === 0 && selection.prefixes.length === 0) return { kind: "note", text: emptySelectionNote(operation) };
  const keyPrefix = input.destinationPrefix ?? destination.target.prefix;
  const request: CopyPlanRequest = {
    operation,
    source: {
      accountContextId: source.target.accountContextId,
      bucket: source.target.bucket,
      basePrefix: source.target.prefix,
      keys: selection.keys,
      prefixes: selection.prefixes,
    },
    destination: { accountContextId: destination.target.accountContextId, bucket: destination.target.bucket, keyPrefix },
  };
  return {
    kind: "ask",
    ask: {
      operation,
      sourcePaneId: source.paneId,
      destinationPaneId: destination.paneId,
      sourceScope: paneScope(source.target),
      sourceLabel: placeLabel(source.target, source.accountLabel),
      destinationLabel: placeLabel({ ...destination.target, prefix: keyPrefix }, destination.accountLabel),
      pickedCount: input.pickedCount,
      request,
    },
  };
}
