// Texts of the download and upload confirmations and of the notes after enqueueing.
import { formatCount, truncateMiddle, type DisplayText } from "../format";
import type { Grant } from "../ipc/types";

export const listedItems = 10;

/** The first ten lines and, past them, "and <n> more". */
export function listedLines(lines: readonly DisplayText[]): DisplayText[] {
  const shown = lines.slice(0, listedItems);
  const more = lines.length - shown.length;
  return more > 0 ? [...shown, `and ${more.toLocaleString()} more` as DisplayText] : shown;
}

export const downloadTitle = "Download to this folder?";

export const downloadDescription = (path: string) =>
  `Existing files with the same name will be reported back to you before anything is replaced. Saving to ${truncateMiddle(path, 160)}.`;

export const uploadTitle = (sources: number) =>
  sources === 1 ? "Upload this to the bucket?" : `Upload ${formatCount(sources, "item")} to the bucket?`;

export const uploadDescription = (prefix: string) =>
  `Folders are uploaded with their contents. Anything already in the bucket under the same key is reported back to you before it is replaced. Uploading into ${prefix === "" ? "the bucket root" : truncateMiddle(prefix, 120)}.`;

export const uploadSourceLine = (grant: Pick<Grant, "path" | "isDir">) =>
  `${truncateMiddle(grant.path, 160)}${grant.isDir ? " (folder)" : ""}` as DisplayText;

export const queuedNote = (count: number, direction: "download" | "upload") => `Queued ${formatCount(count, "item")} for ${direction}.`;

export const uploadNoBucketHint = "Open a bucket first \u2014 an upload needs somewhere to go.";
export const dropNoBucketHint = "Open a bucket first \u2014 a dropped file needs somewhere to go.";

export function dropsWaitingHint(count: number, rejected: number): string {
  let text = `Finish what is on screen first \u2014 ${formatCount(count, "item")} you dropped ${count === 1 ? "is" : "are"} waiting.`;
  if (rejected > 0) text += ` ${formatCount(rejected, "item")} could not be read and will not be uploaded.`;
  return text;
}
