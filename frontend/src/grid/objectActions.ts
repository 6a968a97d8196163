import type { MenuItem } from "../ui/Menu";
import { deleteShortcutKey, deleteShortcutText, type Platform } from "../ui/platform";

export type GridCommand = "download" | "copyToOtherPane" | "moveToOtherPane" | "copyKey" | "presign" | "details" | "delete";

export const deletedObjectReason =
  "This object is deleted \u2014 a delete marker is hiding it, so there is nothing to act on. Open it to restore it.";

export interface ObjectActionsInput {
  targetCount: number;
  allowPresign: boolean;
  deleteBusyReason?: string | null;
  deletedReason?: string | null;
  copyReason?: string | null;
  moveReason?: string | null;
  platform: Platform;
}

const plural = (n: number, one: string, many: (n: string) => string) => (n === 1 ? one : many(n.toLocaleString()));

export function objectActionItems(input: ObjectActionsInput): MenuItem[] {
  const n = input.targetCount;
  const deleted = input.deletedReason ?? null;
  const item = (id: GridCommand, label: string, reason: string | null | undefined, extra: Partial<MenuItem> = {}): MenuItem => ({
    id,
    label,
    enabled: !reason,
    hint: reason ?? undefined,
    ...extra,
  });
  return [
    item("download", plural(n, "Download\u2026", (c) => `Download ${c} items\u2026`), deleted),
    item("copyToOtherPane", plural(n, "Copy to other pane\u2026", (c) => `Copy ${c} items to other pane\u2026`), deleted ?? input.copyReason, { shortcut: "F5" }),
    item("moveToOtherPane", plural(n, "Move to other pane\u2026", (c) => `Move ${c} items to other pane\u2026`), deleted ?? input.moveReason, { shortcut: "F6" }),
    item("copyKey", plural(n, "Copy key", (c) => `Copy ${c} keys`), null),
    { id: "presign", label: "Create shareable link\u2026", enabled: n === 1 && input.allowPresign },
    { id: "details", label: "Show details", enabled: n === 1 },
    item("delete", plural(n, "Delete\u2026", (c) => `Delete ${c} items\u2026`), deleted ?? input.deleteBusyReason, {
      danger: true,
      shortcut: deleteShortcutText(input.platform),
      keyshortcuts: deleteShortcutKey(input.platform),
    }),
  ];
}
