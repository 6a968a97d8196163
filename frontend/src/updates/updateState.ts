import { formatDateTime, truncateMiddle } from "../format";
import type { CoreError } from "../ipc/errors";
import type { UpdateCheckResult, UpdateInfo } from "../ipc/types";

export type UpdateStatus = "idle" | "checking" | "upToDate" | "available" | "disabled" | "packageManaged";

export type InstallState =
  | { kind: "none" }
  | { kind: "running"; version: string }
  | { kind: "ready"; version: string }
  | { kind: "failed"; version: string; error: CoreError };

export interface UpdateState {
  status: UpdateStatus;
  available: UpdateInfo | null;
  lastCheckedAt: number | null;
  checkError: CoreError | null;
  install: InstallState;
}

export const initialUpdateState: UpdateState = {
  status: "idle",
  available: null,
  lastCheckedAt: null,
  checkError: null,
  install: { kind: "none" },
};

/** What one answer of updates_check makes of the state. */
export function applyCheckAnswer(
  state: UpdateState,
  answer: { ok: UpdateCheckResult } | { err: CoreError },
  now: number,
): UpdateState {
  if ("err" in answer) {
    if (answer.err.kind === "UpdateUnavailable" && answer.err.reason === "PackageManaged") {
      return { ...state, status: "packageManaged", checkError: null };
    }
    return { ...state, status: state.available ? "available" : "idle", checkError: answer.err, lastCheckedAt: now };
  }
  const result = answer.ok;
  switch (result.state) {
    case "Disabled":
      return { ...state, status: "disabled", checkError: null };
    case "UpToDate":
      return { ...state, status: "upToDate", available: null, checkError: null, lastCheckedAt: now };
    case "Available":
      return { ...state, status: "available", available: result.update, checkError: null, lastCheckedAt: now };
  }
}

export function updateStatusText(updates: UpdateState, checksEnabled: boolean): string {
  const packageText =
    "Updates are managed by your package manager. This copy of Quorvane was installed from a system package, so it does not update itself.";
  const v = (version: string) => truncateMiddle(version, 40);
  const last = updates.lastCheckedAt == null ? "" : ` Last checked ${formatDateTime(updates.lastCheckedAt)}.`;
  if (updates.status === "packageManaged") return packageText;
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
