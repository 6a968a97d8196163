import { describe, expect, it } from "vitest";
import type { GridRow } from "../../src/grid/gridRow";
import { filterAndSort, summarizeRows, toggleSort, type SortState } from "../../src/grid/sortFilter";

const folder = (name: string): GridRow => ({ kind: "prefix", key: `${name}/`, name, size: null, lastModified: null, storageClass: null });
const file = (name: string, size: number | null = 1, time: number | null = 1, key = name): GridRow => ({ kind: "object", key, name, size, lastModified: time, storageClass: "STANDARD" });
const gone = (name: string): GridRow => ({ kind: "deleted", key: name, name, size: null, lastModified: 5, storageClass: null, selectable: false });

const names = (rows: GridRow[]) => rows.map((r) => `${r.kind[0]}:${r.name}`);

describe("filterAndSort", () => {
  const mixed = [file("big", 900), gone("old"), folder("zeta"), file("small", 10), folder("alpha")];
  it.each<[string, SortState, string[]]>([
    ["size ascending: folders, objects by size, deleted last", { column: "size", direction: "asc" }, ["p:alpha", "p:zeta", "o:small", "o:big", "d:old"]],
    ["size descending: folders first, deleted before objects", { column: "size", direction: "desc" }, ["p:zeta", "p:alpha", "d:old", "o:big", "o:small"]],
    ["name ascending", { column: "name", direction: "asc" }, ["p:alpha", "p:zeta", "o:big", "d:old", "o:small"]],
  ])("%s", (_n, sort, expected) => {
    expect(names(filterAndSort(mixed, "", sort))).toEqual(expected);
  });

  it("sorts numbers in names numerically and ties case by key", () => {
    const rows = [file("file10"), file("file9"), file("file1", 1, 1, "b/file1"), file("File1", 1, 1, "a/File1")];
    expect(filterAndSort(rows, "", { column: "name", direction: "asc" }).map((r) => r.key)).toEqual(["a/File1", "b/file1", "file9", "file10"]);
  });

  it("puts rows without a time last ascending and first descending", () => {
    const rows = [file("a", 1, null), file("b", 1, 3), file("c", 1, 2)];
    expect(filterAndSort(rows, "", { column: "lastModified", direction: "asc" }).map((r) => r.name)).toEqual(["c", "b", "a"]);
    expect(filterAndSort(rows, "", { column: "lastModified", direction: "desc" }).map((r) => r.name)).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["  REP ", ["Reply", "report.txt"]],
    ["", ["Reply", "report.txt", "zzz"]],
    ["nothing", []],
  ])("filter %j keeps names containing it, ignoring case", (filter, expected) => {
    const rows = [file("zzz"), file("report.txt"), file("Reply")];
    const out = filterAndSort(rows, filter, { column: "name", direction: "asc" });
    expect(out.map((r) => r.name)).toEqual(expected);
    expect(out).not.toBe(rows);
  });
});

describe("toggleSort and summarizeRows", () => {
  it.each<[SortState, "name" | "size", SortState]>([
    [{ column: "name", direction: "asc" }, "name", { column: "name", direction: "desc" }],
    [{ column: "name", direction: "desc" }, "name", { column: "name", direction: "asc" }],
    [{ column: "name", direction: "desc" }, "size", { column: "size", direction: "asc" }],
  ])("%j on %s gives %j", (sort, column, expected) => {
    expect(toggleSort(sort, column)).toEqual(expected);
  });

  it("counts objects, folders, bytes and deleted rows, a missing size as 0", () => {
    expect(summarizeRows([file("a", 5), file("b", null), folder("f"), gone("g")])).toEqual({ objects: 2, folders: 1, bytes: 5, deleted: 1 });
  });
});
