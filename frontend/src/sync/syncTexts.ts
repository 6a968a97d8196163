// The sync view's words: labels, intervals, statuses and the note on when jobs run.
import { formatDateTime, ownText, truncateMiddle, type DisplayText } from "../format";
import type { SyncDirection, SyncJob, SyncJobStatus } from "../ipc/types";

export type SyncJobState = SyncJobStatus["state"];
export type SyncWaitingReason = NonNullable<SyncJobStatus["waitingReason"]>;
export type Tone = "neutral" | "ok" | "warn" | "error";

export const syncJobLimit = 50;
export const syncLimitText =
  "This install already has 50 sync jobs, which is the most it can hold. Remove one to add another.";
export const missingAccountLabel = ownText("Account no longer configured");

export const directions: readonly SyncDirection[] = ["Upload", "Download", "TwoWay"];
export const directionTexts: Record<SyncDirection, { label: string; description: string; arrow: string }> = {
  Upload: {
    label: "Upload",
    description: "New and changed files in the folder are uploaded to the bucket. Nothing is written to the folder.",
    arrow: "\u2192",
  },
  Download: {
    label: "Download",
    description: "New and changed objects in the bucket are downloaded into the folder. Nothing is written to the bucket.",
    arrow: "\u2190",
  },
  TwoWay: { label: "Two-way", description: "Changes made on either side are copied to the other.", arrow: "\u2194" },
};

const stateTexts: Record<SyncJobState, { label: string; tone: Tone }> = {
  Disabled: { label: "Disabled", tone: "neutral" },
  Idle: { label: "Idle", tone: "neutral" },
  Scanning: { label: "Scanning", tone: "ok" },
  Transferring: { label: "Transferring", tone: "ok" },
  Waiting: { label: "Waiting", tone: "warn" },
  Error: { label: "Error", tone: "error" },
};

export const waitingTexts: Record<SyncWaitingReason, { short: string; notice: string; action: "connect" | "editFolder" | null }> = {
  AccountNotConnected: {
    short: "account not connected",
    notice:
      "Quorvane holds no usable credentials for this job's account, so the cycle did not run. Connect the account and the next cycle picks up where it left off.",
    action: "connect",
  },
  FolderUnavailable: {
    short: "folder unavailable",
    notice:
      "The job's folder is not there \u2014 an external drive that is unplugged, a network share that is not mounted, or a folder that has been moved or renamed. Nothing was deleted in the bucket. Plug it back in, or edit the job and pick the folder again.",
    action: "editFolder",
  },
  Backoff: {
    short: "retrying after a problem",
    notice:
      "Something went wrong last cycle \u2014 the network, the service, or a rate limit \u2014 and Quorvane is waiting before it tries again. It keeps trying on its own; nothing is lost in the meantime.",
    action: null,
  },
};

export const intervalError = "Enter a whole number of minutes between 1 and 1440 (24 hours).";

export function parseIntervalMinutes(text: string): { secs: number } | { error: string } {
  const trimmed = text.trim();
  if (!/^[0-9]+$/.test(trimmed)) return { error: intervalError };
  const minutes = Number(trimmed);
  if (!Number.isSafeInteger(minutes) || minutes < 1 || minutes > 1440) return { error: intervalError };
  return { secs: minutes * 60 };
}

export function intervalMinutes(secs: number): number {
  return Math.max(1, Math.floor(secs / 60 + 0.5));
}

const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;

export function intervalText(secs: number): string {
  const m = intervalMinutes(secs);
  if (m < 60) return `Every ${plural(m, "minute")}`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  return `Every ${plural(h, "hour")}${r === 0 ? "" : ` ${plural(r, "minute")}`}`;
}

// States and reasons come from the core; one this window does not know is shown by its escaped name.
export function syncStateLabel(state: string): string {
  return stateTexts[state as SyncJobState]?.label ?? truncateMiddle(state, 40);
}

export function syncStateTone(state: string): Tone {
  return stateTexts[state as SyncJobState]?.tone ?? "neutral";
}

export function waitingAdvice(reason: string | null) {
  return reason == null ? null : waitingTexts[reason as SyncWaitingReason] ?? null;
}

export function syncStatusText(status: Pick<SyncJobStatus, "state" | "waitingReason">): string {
  const advice = status.state === "Waiting" ? waitingAdvice(status.waitingReason) : null;
  return advice ? `Waiting \u2014 ${advice.short}` : syncStateLabel(status.state);
}

export function syncLocationText(bucket: string, prefix: string): DisplayText {
  const b = truncateMiddle(bucket, 80);
  return (prefix === "" ? b : `${b}/${truncateMiddle(prefix, 160)}`) as DisplayText;
}

export function syncFolderText(job: Pick<SyncJob, "folderPath">): DisplayText {
  return truncateMiddle(job.folderPath, 200);
}

export function directionArrow(direction: string): string {
  return directionTexts[direction as SyncDirection]?.arrow ?? "\u2194";
}

export function directionLabel(direction: string): string {
  return directionTexts[direction as SyncDirection]?.label ?? truncateMiddle(direction, 40);
}

export function syncScopeLabel(job: SyncJob): string {
  return `${syncFolderText(job)} ${directionArrow(job.direction)} ${syncLocationText(job.bucket, job.prefix)}`;
}

export function syncJobAriaLabel(job: SyncJob, accountLabel: string): string {
  return (
    `${accountLabel} \u00B7 ${syncScopeLabel(job)} \u2014 ${directionLabel(job.direction)}, ` +
    `${intervalText(job.intervalSecs).toLowerCase()}, ${syncStatusText(job.status)}`
  );
}

/** When enabled jobs run; null while the settings or the app's info are not known yet. */
export function syncRunNote(
  keepRunningInTray: boolean | null | undefined,
  trayAvailable: boolean | null | undefined,
  trayWord: string,
): string | null {
  if (keepRunningInTray == null || trayAvailable == null) return null;
  if (!trayAvailable) return "Jobs run only while Quorvane is open.";
  if (keepRunningInTray) {
    return `Enabled jobs keep running while the window is closed. Quit Quorvane from its ${trayWord} icon to stop them.`;
  }
  return `Jobs run only while Quorvane is open. Turn on \u201CKeep running in the ${trayWord}\u201D in Settings to keep them running.`;
}

export const lastRunText = (status: SyncJobStatus) =>
  `Last success ${formatDateTime(status.lastSuccessAt)} \u00B7 Next run ${formatDateTime(status.nextRunAt)}`;
