// The window-wide shortcuts; none of them acts while a dialog is on screen.
import { useEffect, useRef } from "react";
import type { TransfersShell } from "../transfers/useTransfersShell";
import type { Platform } from "../ui/platform";
import { shellKeyAction } from "./shortcuts";
import type { SplitView } from "./useSplitView";

export interface ShellKeysInput {
  modalOpen: boolean;
  platform: Platform;
  sidebar: { toggle(): void };
  split: SplitView;
  openSettings(): void;
  upload(): void;
  transfers: Pick<TransfersShell, "toggle" | "copies">;
}

export function useShellKeys(input: ShellKeysInput) {
  // One listener for the window's life; each key reads the latest state.
  const latest = useRef(input);
  latest.current = input;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const { modalOpen, platform, sidebar, split, transfers } = latest.current;
      if (modalOpen) return;
      const action = shellKeyAction(event, platform);
      if (!action) return;
      switch (action.kind) {
        case "toggleSidebar":
          sidebar.toggle();
          break;
        case "toggleSplit":
          split.toggle();
          break;
        case "focusPane":
          if (!split.on) return;
          split.focusPane(action.paneId);
          break;
        case "openSettings":
          latest.current.openSettings();
          break;
        case "upload":
          latest.current.upload();
          break;
        case "toggleTransfers":
          transfers.toggle();
          break;
        case "copyToOtherPane":
        case "moveToOtherPane":
          transfers.copies.fromShortcut(action.kind === "copyToOtherPane" ? "Copy" : "Move", split.activeId);
          break;
        default:
          return;
      }
      event.preventDefault();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);
}
