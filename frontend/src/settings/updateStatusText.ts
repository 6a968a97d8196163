import { formatDateTime, truncateMiddle } from "../format";
import type { UpdateState } from "../updates/updateState";

export const packageManagedText =
  "Updates are managed by your package manager. This copy of Quorvane was installed from a system package, so it does not update itself.";

export function updateStatusText(updates: UpdateState, checksEnabled: boolean): string {
  const v = (version: string) => truncateMiddle(version, 40);
  const last = updates.lastCheckedAt == null ? "" : ` Last checked ${formatDateTime(updates.lastCheckedAt)}.`;
  if (updates.status === "packageManaged") return packageManagedText;
  if (!checksEnabled) return "Automatic update checks are off.";
  if (updates.status === "checking") return "Checking for updates…";
  const install = updates.install;
  if (install.kind === "running") return `Installing Quorvane ${v(install.version)}…`;
  if (install.kind === "ready") return `Quorvane ${v(install.version)} is installed. Restart to start using it.`;
  if (install.kind === "failed") return `Quorvane ${v(install.version)} was not installed.`;
  if (updates.available) return `Quorvane ${v(updates.available.version)} is available.${last}`;
  switch (updates.status) {
    case "upToDate":
      return `Quorvane is up to date.${last}`;
    case "disabled":
      return "The app reports that update checks are off.";
    default:
      return updates.lastCheckedAt == null ? "No check has run yet in this session." : `No update found.${last}`;
  }
}
