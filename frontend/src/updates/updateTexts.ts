// What the update banner says for each install state.
import { formatBytes, formatDateTime, truncateMiddle } from "../format";
import type { InstallState, UpdateState } from "./updateState";

const v = (version: string) => truncateMiddle(version, 40);

export function bannerTitle(install: InstallState): string {
  switch (install.kind) {
    case "none":
      return "Update available";
    case "running":
      return "Installing update";
    case "ready":
      return "Update ready";
    case "failed":
      return "Update not installed";
  }
}

/** The banner's line for the offered version. */
export function bannerLine(state: Pick<UpdateState, "install" | "currentVersion">, offer: { version: string; publishedAt: number | null }): string {
  const version = v(offer.version);
  switch (state.install.kind) {
    case "none": {
      const line = offer.publishedAt != null ? `Quorvane ${version}, published ${formatDateTime(offer.publishedAt)}.` : `Quorvane ${version}.`;
      return state.currentVersion != null ? `${line} You have ${truncateMiddle(state.currentVersion, 40)}.` : line;
    }
    case "running":
      return `Quorvane ${version}.`;
    case "ready":
      return `Quorvane ${version} is installed. Restart to start using it.`;
    case "failed":
      return `Quorvane ${version} was not installed.`;
  }
}

/** The visually hidden status line; empty while the banner is hidden or nothing is offered. */
export function hiddenStatusText(state: UpdateState, bannerVisible: boolean): string {
  if (!bannerVisible || !state.available) return "";
  const version = v(state.available.version);
  const install = state.install;
  switch (install.kind) {
    case "none":
      return `Quorvane ${version} is available.`;
    case "running":
      if (install.step === "verified") return "The update was verified. Installing it now.";
      if (install.step === "installing") return "Installing the update.";
      return `Downloading Quorvane ${version}.`;
    case "ready":
      return `Quorvane ${version} is installed. Restart to finish.`;
    case "failed":
      return "The update was not installed.";
  }
}

export function progressLine(install: Extract<InstallState, { kind: "running" }>): string {
  switch (install.step) {
    case "starting":
      return "Starting the download…";
    case "downloading":
      return install.contentLength == null
        ? `Downloading… ${formatBytes(install.downloaded)}`
        : `Downloading… ${formatBytes(install.downloaded)} of ${formatBytes(install.contentLength)}`;
    case "verified":
      return "Signature verified. Preparing to install…";
    case "installing":
      return "Installing…";
  }
}
