import type { DisplayText } from "./displayText";

// Characters that could hide text, reorder a line (bidi controls) or break the layout.
const DISPLAY_SET =
  "\\u0000-\\u001F\\u007F-\\u009F\\u00AD\\u061C\\u180E\\u200B-\\u200F\\u2028\\u2029" +
  "\\u202A-\\u202E\\u2060-\\u2064\\u2066-\\u2069\\uFEFF\\uFFF9-\\uFFFB";
// Same set, but tab and line feed survive for multi-line texts.
const MULTI_LINE_SET =
  "\\u0000-\\u0008\\u000B-\\u001F\\u007F-\\u009F\\u00AD\\u061C\\u180E\\u200B-\\u200F\\u2028\\u2029" +
  "\\u202A-\\u202E\\u2060-\\u2064\\u2066-\\u2069\\uFEFF\\uFFF9-\\uFFFB";

// Built once: these run on every row of large listings.
const displayPattern = new RegExp(`[${DISPLAY_SET}]`, "g");
const multiLinePattern = new RegExp(`[${MULTI_LINE_SET}]`, "g");

function escapeOne(ch: string): string {
  return "\\u" + ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, "0");
}

export function escapeControlChars(text: string): DisplayText {
  return String(text ?? "").replace(displayPattern, escapeOne) as DisplayText;
}

/** For multi-line outside texts (core messages); shown with white-space: pre-wrap. */
export function escapeControlCharsExceptBreaks(text: string): DisplayText {
  return String(text ?? "").replace(multiLinePattern, escapeOne) as DisplayText;
}

export function hasControlChars(text: string): boolean {
  // A global pattern remembers where it stopped; start over each time.
  displayPattern.lastIndex = 0;
  const found = displayPattern.test(String(text ?? ""));
  displayPattern.lastIndex = 0;
  return found;
}

export const displayLimit = 300;

export function truncateMiddle(text: string, limit: number = displayLimit): DisplayText {
  const escaped = escapeControlChars(text);
  const max = Math.max(1, Math.floor(limit));
  if (escaped.length <= max) return escaped;
  const head = Math.ceil((max - 1) / 2);
  const tail = Math.floor((max - 1) / 2);
  return (escaped.slice(0, head) + "\u2026" + (tail > 0 ? escaped.slice(escaped.length - tail) : "")) as DisplayText;
}
