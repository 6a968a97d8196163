// Settings and updates: the app info (read again each time Settings opens), the update check
// and the two switches that Settings saves on their own.
import { useAppInfo, useRefreshAppInfoWhen, useUpdateSettings } from "../ipc/queries";
import { useUpdateCheck } from "../settings/useUpdateCheck";

export function useShellUpdates(settingsOpen: boolean) {
  useRefreshAppInfoWhen(settingsOpen);
  const info = useAppInfo();
  const updates = useUpdateCheck();
  const updateChecks = useUpdateSettings();
  const tray = useUpdateSettings();
  return { info, updates, updateChecks, tray };
}

export type ShellUpdates = ReturnType<typeof useShellUpdates>;
