import { describe, expect, it } from "vitest";
import type { VersionRow } from "../../src/ipc/types";
import {
  deleteMarkerState,
  hasVersionHistory,
  shortVersionId,
  versionDeleteSelection,
  versionLabel,
  versionsDeleteLabel,
  versionsSelectedText,
} from "../../src/panes/versions";

const v = (versionId: string, over: Partial<VersionRow> = {}): VersionRow => ({
  key: "k",
  versionId,
  isLatest: false,
  isDeleteMarker: false,
  size: 2000,
  lastModified: 0,
  etag: "",
  storageClass: "STANDARD",
  ...over,
});
const marker = (id: string, latest = false) => v(id, { isDeleteMarker: true, isLatest: latest, size: 0 });

describe("version history", () => {
  it.each<[string, VersionRow[], boolean, boolean]>([
    ["no rows", [], false, false],
    ["one never-versioned row", [v("null", { isLatest: true })], false, false],
    ["one real version", [v("abc", { isLatest: true })], false, true],
    ["one delete marker", [marker("m", true)], false, true],
    ["two rows", [v("null"), v("b")], false, true],
    ["a truncated list", [v("null")], true, true],
  ])("%s", (_n, versions, truncated, expected) => {
    expect(hasVersionHistory({ versions, truncated })).toBe(expected);
  });

  it.each<[string, VersionRow[] | undefined, boolean, { restorable: boolean } | undefined]>([
    ["nothing without versions", undefined, false, undefined],
    ["a latest version is not deleted", [v("a", { isLatest: true }), marker("m")], false, undefined],
    ["a latest marker over a version is restorable", [marker("m", true), v("a")], false, { restorable: true }],
    ["a latest marker over nothing is not", [marker("m", true), marker("n")], false, { restorable: false }],
    ["a truncated list counts as restorable", [marker("m", true), marker("n")], true, { restorable: true }],
  ])("%s", (_n, versions, truncated, expected) => {
    expect(deleteMarkerState(versions && { versions, truncated })).toEqual(expected);
  });
});

describe("version texts", () => {
  it("labels versions and markers", () => {
    expect(versionLabel(v("abc", { isLatest: true, lastModified: Number.NaN }))).toBe("Version abc, latest, 2.0 kB, \u2014");
    expect(versionLabel(marker("m\u0007", false))).toContain("Delete marker m\\u0007");
    expect(versionLabel(marker("m"))).not.toContain(" B,");
    expect(shortVersionId("0123456789abcdefXYZ")).toMatch(/^01234567\u2026.{7}$/);
    expect(shortVersionId("short")).toBe("short");
  });

  it.each<[string, VersionRow[], string, string]>([
    ["nothing chosen", [], "Select versions to delete them permanently.", "Permanently delete versions…"],
    ["one marker", [marker("m")], "1 delete marker selected", "Restore (remove delete marker)"],
    ["two markers", [marker("m"), marker("n")], "2 delete markers selected", "Restore (remove delete markers)"],
    ["a version and a marker", [v("a"), marker("m")], "2 versions selected", "Permanently delete versions…"],
  ])("%s", (_n, rows, selected, button) => {
    expect(versionsSelectedText(rows)).toBe(selected);
    expect(versionsDeleteLabel(rows)).toBe(button);
  });

  it("plans a versions delete with key and id", () => {
    expect(versionDeleteSelection([v("a"), marker("m")])).toEqual({ mode: "Versions", versions: [{ key: "k", versionId: "a" }, { key: "k", versionId: "m" }] });
  });
});
