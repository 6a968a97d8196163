// Settings and updates: the app info (read again each time Settings opens), the window's update
// state, the two switches that Settings saves on their own, and the one restart handler that the
// banner and Settings share.
import { useCallback } from "react";
import { useAppInfo, useRefreshAppInfoWhen, useUpdateSettings } from "../ipc/queries";
import { useUpdates } from "../updates/useUpdates";
import type { Dialog } from "./useShellDialogs";

export interface ShellUpdatesInput {
  settingsOpen: boolean;
  updateCheckEnabled: boolean | undefined;
  openDialog(dialog: Dialog): void;
}

export function useShellUpdates({ settingsOpen, updateCheckEnabled, openDialog }: ShellUpdatesInput) {
  useRefreshAppInfoWhen(settingsOpen);
  const info = useAppInfo();
  const updates = useUpdates(updateCheckEnabled);
  const updateChecks = useUpdateSettings();
  const tray = useUpdateSettings();
  const { relaunch } = updates;
  const reauth = updates.available?.requiresKeychainReauth === true;
  /** "Restart now": at once when nothing would be lost or asked, else through the restart dialog. */
  const restart = useCallback(
    (activeTransfers: number) => {
      if (activeTransfers === 0 && !reauth) void relaunch();
      else openDialog({ kind: "restartForUpdate" });
    },
    [reauth, relaunch, openDialog],
  );
  return { info, updates, updateChecks, tray, restart };
}

export type ShellUpdates = ReturnType<typeof useShellUpdates>;
