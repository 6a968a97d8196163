import { isCommandKey, type Platform } from "../ui/platform";

export type ShellKeyAction =
  | { kind: "toggleSidebar" }
  | { kind: "toggleSplit" }
  | { kind: "focusPane"; paneId: "a" | "b" }
  | { kind: "openSettings" }
  | { kind: "toggleTransfers" }
  | { kind: "upload" }
  | { kind: "copyToOtherPane" }
  | { kind: "moveToOtherPane" };

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The window-wide shortcut a key press means, or null; the caller ignores all of them while a dialog is open. */
export function shellKeyAction(event: KeyLike, platform: Platform): ShellKeyAction | null {
  const mod = isCommandKey(event, platform);
  const other = platform === "mac" ? event.ctrlKey : event.metaKey;
  if (!mod && !other && !event.altKey && !event.shiftKey) {
    if (event.key === "F5") return { kind: "copyToOtherPane" };
    if (event.key === "F6") return { kind: "moveToOtherPane" };
    return null;
  }
  if (!mod) return null;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (event.altKey) {
    if (event.key === "ArrowLeft") return { kind: "focusPane", paneId: "a" };
    if (event.key === "ArrowRight") return { kind: "focusPane", paneId: "b" };
    return null;
  }
  if (!event.shiftKey && (key === "1" || event.code === "Digit1")) return { kind: "focusPane", paneId: "a" };
  if (!event.shiftKey && (key === "2" || event.code === "Digit2")) return { kind: "focusPane", paneId: "b" };
  switch (key) {
    case "b":
      return { kind: "toggleSidebar" };
    case "\\":
      return { kind: "toggleSplit" };
    case ",":
      return { kind: "openSettings" };
    case "j":
      return { kind: "toggleTransfers" };
    case "u":
      return { kind: "upload" };
    default:
      return null;
  }
}

export const keyHint = (platform: Platform, key: string) => `${platform === "mac" ? "Meta" : "Control"}+${key}`;
export const shortcutText = (modifier: string, key: string) => `${modifier}+${key}`;
