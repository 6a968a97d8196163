import { describe, expect, it } from "vitest";
import { clipReleaseNotes } from "../../src/updates/releaseNotes";

const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join("\n");

describe("clipReleaseNotes", () => {
  it.each<[string, string | null, string | null]>([
    ["no notes", null, null],
    ["blanks only", " \n\t \r\n ", null],
    ["trimmed", "\n  Fixes.  \n", "Fixes."],
    ["CR LF and CR become LF", "a\r\nb\rc", "a\nb\nc"],
    ["tabs and line breaks stay", "a\tb\nc", "a\tb\nc"],
    ["a bidi override is escaped", "safe\u202Eexe.txt", "safe\\u202Eexe.txt"],
    ["other controls are escaped", "a\u0000b\u200Bc\u007F", "a\\u0000b\\u200Bc\\u007F"],
    ["40 lines stay whole", lines(40), lines(40)],
    ["41 lines keep 40 and an ellipsis line", lines(41), `${lines(40)}\n…`],
    ["2,000 characters stay whole", "x".repeat(2000), "x".repeat(2000)],
    ["2,500 characters keep 2,000 and an ellipsis line", "x".repeat(2500), `${"x".repeat(2000)}\n…`],
    // The line cut comes first; its text is then cut to 2,000 characters.
    ["many long lines are cut by lines, then by characters", Array(50).fill("y".repeat(100)).join("\n"), `${Array(20).fill("y".repeat(100)).join("\n").slice(0, 2000)}\n…`],
    ["a cut never splits a character outside the basic plane", "😀".repeat(2001), `${"😀".repeat(2000)}\n…`],
  ])("%s", (_name, notes, clipped) => {
    expect(clipReleaseNotes(notes)).toBe(clipped);
  });
});
