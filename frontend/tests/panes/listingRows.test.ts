import { describe, expect, it } from "vitest";
import { mergeRows, rowsFromDeletedPage, rowsFromPage, type GridRow } from "../../src/grid/gridRow";
import { idleListing, listingReduce, type ListingState } from "../../src/panes/listingState";

const page = (over: object) => ({ event: "Page" as const, listingId: "L", accountContextId: "a", seq: 1, prefixes: [], ...over });

describe("listing pages into rows", () => {
  it("puts folders first, names them below the prefix and skips the folder's own marker", () => {
    const rows = rowsFromPage(
      page({
        prefixes: ["p/sub/"],
        objects: [
          { key: "p/", size: 0, lastModified: 1, etag: "", storageClass: "STANDARD" },
          { key: "p/a.txt", size: 5, lastModified: 2, etag: "", storageClass: "GLACIER" },
        ],
      }),
      "p/",
    );
    expect(rows).toEqual([
      { kind: "prefix", key: "p/sub/", name: "sub", size: null, lastModified: null, storageClass: null },
      { kind: "object", key: "p/a.txt", name: "a.txt", size: 5, lastModified: 2, storageClass: "GLACIER" },
    ]);
  });

  it("makes unselectable deleted rows timed by their deletion and ignores the page's folders", () => {
    const rows = rowsFromDeletedPage(page({ prefixes: ["p/x/"], deleted: [{ key: "p/", versionId: "m", deletedAt: 1 }, { key: "p/gone", versionId: "v", deletedAt: 9 }] }), "p/");
    expect(rows).toEqual([{ kind: "deleted", key: "p/gone", name: "gone", size: null, lastModified: 9, storageClass: null, selectable: false }]);
  });

  it("adds only deleted rows whose key is not a current row", () => {
    const current: GridRow[] = [{ kind: "object", key: "k", name: "k", size: 1, lastModified: 1, storageClass: null }];
    const deleted: GridRow[] = [
      { kind: "deleted", key: "k", name: "k", size: null, lastModified: 2, storageClass: null, selectable: false },
      { kind: "deleted", key: "j", name: "j", size: null, lastModified: 2, storageClass: null, selectable: false },
    ];
    expect(mergeRows(current, deleted).map((r) => `${r.kind}:${r.key}`)).toEqual(["object:k", "deleted:j"]);
  });
});

describe("listingReduce", () => {
  const loading: ListingState = { ...idleListing, status: "loading" };
  const row: GridRow = { kind: "object", key: "k", name: "k", size: 1, lastModified: 1, storageClass: null };
  it.each<[string, ListingState, Parameters<typeof listingReduce>[1], Partial<ListingState> | "same"]>([
    ["an empty append of the same status keeps the state", loading, { type: "append", rows: [], pages: 0, status: "loading" }, "same"],
    ["an append adds rows and pages and sets the status", loading, { type: "append", rows: [row], pages: 2, status: "streaming" }, { rows: [row], pages: 2, status: "streaming" }],
    ["an append with only a new status changes it", loading, { type: "append", rows: [], pages: 0, status: "complete" }, { status: "complete" }],
    ["a failure records its status and error", loading, { type: "fail", status: "error", error: { kind: "Network", message: "m" } }, { status: "error", error: { kind: "Network", message: "m" } }],
  ])("%s", (_n, state, action, expected) => {
    const next = listingReduce(state, action);
    if (expected === "same") expect(next).toBe(state);
    else expect(next).toEqual({ ...state, ...expected });
  });
});
