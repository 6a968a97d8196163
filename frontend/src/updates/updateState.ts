import type { CoreError } from "../ipc/errors";
import type { UpdateCheckResult, UpdateInfo, UpdateProgress } from "../ipc/types";

export type UpdateStatus = "idle" | "checking" | "upToDate" | "available" | "disabled" | "packageManaged";

export type InstallStep = "starting" | "downloading" | "verified" | "installing";

export type InstallState =
  | { kind: "none" }
  | { kind: "running"; version: string; step: InstallStep; downloaded: number; contentLength: number | null }
  | { kind: "ready"; version: string }
  | { kind: "failed"; version: string; error: CoreError };

export interface UpdateState {
  status: UpdateStatus;
  currentVersion: string | null;
  available: UpdateInfo | null;
  lastCheckedAt: number | null;
  checkError: CoreError | null;
  install: InstallState;
  dismissedVersion: string | null;
  bannerHidden: boolean;
  relaunchError: CoreError | null;
}

export const initialUpdateState: UpdateState = {
  status: "idle",
  currentVersion: null,
  available: null,
  lastCheckedAt: null,
  checkError: null,
  install: { kind: "none" },
  dismissedVersion: null,
  bannerHidden: false,
  relaunchError: null,
};

export type UpdateAction =
  | { type: "checkStarted" }
  | { type: "checkResult"; result: UpdateCheckResult; at: number }
  | { type: "checkFailed"; error: CoreError; at: number }
  | { type: "checksDisabled" }
  | { type: "installStarted" }
  | { type: "installEvent"; event: UpdateProgress }
  | { type: "installDone" }
  | { type: "installFailed"; version: string; error: CoreError }
  | { type: "relaunchFailed"; error: CoreError }
  | { type: "dismiss" };

export function isPackageManaged(error: CoreError): boolean {
  return error.kind === "UpdateUnavailable" && error.reason === "PackageManaged";
}

/** Whether an install may start from this install state. */
export function mayInstall(install: InstallState): boolean {
  if (install.kind === "none") return true;
  return install.kind === "failed" && install.error.kind !== "UpdateVerificationFailed" && !isPackageManaged(install.error);
}

export const isInstallable = (state: UpdateState) => state.available !== null && mayInstall(state.install);
export const isBannerVisible = (state: UpdateState) => !state.bannerHidden && (state.available !== null || state.install.kind !== "none");

// Only a check sent before the install started can finish while it runs or waits for its
// restart: its answer is recorded, but the install and the update it concerns stay.
function holdsInstall(install: InstallState): install is Extract<InstallState, { kind: "running" | "ready" }> {
  return install.kind === "running" || install.kind === "ready";
}

function applyCheckResult(state: UpdateState, result: UpdateCheckResult, at: number): UpdateState {
  const checked = { ...state, lastCheckedAt: at, checkError: null };
  if (holdsInstall(state.install) && !(result.state === "Available" && result.update.version === state.install.version)) {
    const currentVersion = result.state === "Disabled" ? state.currentVersion : result.currentVersion;
    return { ...checked, currentVersion, status: result.state === "Disabled" ? "disabled" : "available" };
  }
  switch (result.state) {
    case "Disabled":
      return { ...checked, status: "disabled", available: null };
    case "UpToDate":
      return {
        ...checked,
        status: "upToDate",
        currentVersion: result.currentVersion,
        available: null,
        install: { kind: "none" },
        dismissedVersion: null,
        bannerHidden: false,
      };
    case "Available": {
      const version = result.update.version;
      const install = state.install.kind !== "none" && state.install.version === version ? state.install : { kind: "none" as const };
      return {
        ...checked,
        status: "available",
        currentVersion: result.currentVersion,
        available: result.update,
        install,
        bannerHidden: version === state.dismissedVersion,
      };
    }
  }
}

function applyInstallEvent(install: Extract<InstallState, { kind: "running" }>, event: UpdateProgress): InstallState {
  switch (event.event) {
    case "Started":
      return { ...install, step: "downloading", contentLength: event.contentLength };
    case "Progress":
      return { ...install, step: "downloading", downloaded: event.downloaded };
    case "Verified":
      return { ...install, step: "verified" };
    case "Installing":
      return { ...install, step: "installing" };
  }
}

/** The update state after one action; combinations the rules do not name leave it as it is. */
export function reduceUpdates(state: UpdateState, action: UpdateAction): UpdateState {
  switch (action.type) {
    case "checkStarted":
      return { ...state, status: "checking", checkError: null };
    case "checkResult":
      return applyCheckResult(state, action.result, action.at);
    case "checkFailed":
      if (isPackageManaged(action.error)) {
        return { ...initialUpdateState, status: "packageManaged", currentVersion: state.currentVersion, lastCheckedAt: action.at };
      }
      return { ...state, status: state.available ? "available" : "idle", lastCheckedAt: action.at, checkError: action.error };
    case "checksDisabled":
      if (state.status === "packageManaged") return state;
      if (state.install.kind !== "none") return { ...state, status: "disabled" };
      return { ...initialUpdateState, status: "disabled", currentVersion: state.currentVersion };
    case "installStarted":
      if (!state.available || !mayInstall(state.install)) return state;
      return {
        ...state,
        bannerHidden: false,
        relaunchError: null,
        install: { kind: "running", version: state.available.version, step: "starting", downloaded: 0, contentLength: null },
      };
    case "installEvent":
      if (state.install.kind !== "running") return state;
      return { ...state, install: applyInstallEvent(state.install, action.event) };
    case "installDone":
      if (state.install.kind !== "running") return state;
      return { ...state, install: { kind: "ready", version: state.install.version } };
    case "installFailed":
      return {
        ...state,
        install: { kind: "failed", version: action.version, error: action.error },
        bannerHidden: false,
        status: isPackageManaged(action.error) ? "packageManaged" : state.status,
      };
    case "relaunchFailed":
      return { ...state, relaunchError: action.error };
    case "dismiss":
      return { ...state, bannerHidden: true, dismissedVersion: state.available?.version ?? state.dismissedVersion };
  }
}
