import { escapeControlCharsExceptBreaks } from "../format";

export const notesLineLimit = 40;
export const notesCharLimit = 2_000;

/** The release notes as the banner shows them: escaped, trimmed and cut to 40 lines and 2,000 characters. */
export function clipReleaseNotes(notes: string | null): string | null {
  if (notes == null) return null;
  let text: string = escapeControlCharsExceptBreaks(notes.replace(/\r\n?/g, "\n")).trim();
  if (text === "") return null;
  const lines = text.split("\n");
  if (lines.length > notesLineLimit) text = lines.slice(0, notesLineLimit).join("\n") + "\n…";
  // Counted in code points, so a cut never splits a surrogate pair.
  const chars = Array.from(text);
  if (chars.length > notesCharLimit) text = chars.slice(0, notesCharLimit).join("") + "\n…";
  return text;
}
