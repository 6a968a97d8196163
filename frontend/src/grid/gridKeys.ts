// What a key press on the grid means; the grid applies the answer.
import { isCommandKey, type Platform } from "../ui/platform";

export const rowHeight = 32;
export const overscanRows = 8;

export interface GridKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export type GridKeyAction =
  | { type: "move"; to: number; toggle: boolean; extend: boolean }
  | { type: "selectAll" }
  | { type: "toggleActive" }
  | { type: "open" }
  | { type: "goUp" }
  | { type: "delete" }
  | { type: "clearKeys" }
  | { type: "menu" };

export function pageStep(gridHeight: number): number {
  if (gridHeight <= rowHeight) return 20;
  return Math.max(1, Math.floor(gridHeight / rowHeight) - 1);
}

export function gridKeyAction(event: GridKey, platform: Platform, active: number | null, rowCount: number, gridHeight: number): GridKeyAction | null {
  if (rowCount === 0) return null;
  const mod = isCommandKey(event, platform);
  const last = rowCount - 1;
  const move = (to: number): GridKeyAction => ({ type: "move", to, toggle: mod, extend: event.shiftKey });
  const step = pageStep(gridHeight);
  switch (event.key) {
    case "ArrowDown":
      return move(active === null ? 0 : active + 1);
    case "ArrowUp":
      return move(active === null ? last : active - 1);
    case "Home":
      return move(0);
    case "End":
      return move(last);
    case "PageDown":
      return move((active ?? -1) + step);
    case "PageUp":
      return move((active ?? rowCount) - step);
    case "a":
    case "A":
      return mod ? { type: "selectAll" } : null;
    case " ":
      return { type: "toggleActive" };
    case "Enter":
      return { type: "open" };
    case "Backspace":
      if (platform === "mac" && event.metaKey) return { type: "delete" };
      return { type: "goUp" };
    case "Delete":
      return platform === "mac" ? null : { type: "delete" };
    case "Escape":
      return { type: "clearKeys" };
    case "F10":
      return event.shiftKey ? { type: "menu" } : null;
    case "ContextMenu":
      return { type: "menu" };
    default:
      return null;
  }
}
