import { describe, expect, it } from "vitest";
import type { GridRow } from "../../src/grid/gridRow";
import {
  clickRow,
  emptySelection,
  moveActive,
  reconcileSelection,
  rowsForAction,
  selectAllRows,
  type GridSelection,
  type PickOptions,
} from "../../src/grid/selection";

const row = (key: string, selectable = true): GridRow => ({
  kind: selectable ? "object" : "deleted",
  key,
  name: key,
  size: 1,
  lastModified: 1,
  storageClass: null,
  ...(selectable ? {} : { selectable: false as const }),
});
const rows = [row("a"), row("b"), row("c", false), row("d"), row("e")];
const sel = (keys: string[], anchor: number | null, active: number | null): GridSelection => ({ keys: new Set(keys), anchor, active });
const plain: PickOptions = { toggle: false, extend: false };
const toggle: PickOptions = { toggle: true, extend: false };
const extend: PickOptions = { toggle: false, extend: true };
const view = (s: GridSelection) => ({ keys: [...s.keys].sort(), anchor: s.anchor, active: s.active });

describe("clickRow", () => {
  it.each<[string, GridSelection, number, PickOptions, GridSelection]>([
    ["plain picks the row alone", sel(["a", "b"], 0, 1), 3, plain, sel(["d"], 3, 3)],
    ["toggle adds a row", sel(["a"], 0, 0), 3, toggle, sel(["a", "d"], 3, 3)],
    ["toggle removes a row", sel(["a", "d"], 0, 3), 3, toggle, sel(["a"], 3, 3)],
    ["Shift from the anchor takes the selectable rows between", sel(["a"], 0, 0), 4, extend, sel(["a", "b", "d", "e"], 0, 4)],
    ["Shift without an anchor picks only the row", emptySelection, 1, extend, sel(["b"], 1, 1)],
    ["Ctrl on a deleted row moves anchor and active only", sel(["a"], 0, 0), 2, toggle, sel(["a"], 2, 2)],
    ["a plain click on a deleted row clears the keys", sel(["a"], 0, 0), 2, plain, sel([], 2, 2)],
  ])("%s", (_n, start, index, options, expected) => {
    expect(view(clickRow(start, rows, index, options))).toEqual(view(expected));
  });

  it("leaves the selection alone for a missing row", () => {
    const s = sel(["a"], 0, 0);
    expect(clickRow(s, rows, 9, plain)).toBe(s);
  });
});

describe("moveActive", () => {
  it.each<[string, GridSelection, number, PickOptions, GridSelection]>([
    ["plain moves and selects", sel(["a"], 0, 0), 1, plain, sel(["b"], 1, 1)],
    ["plain onto a deleted row selects nothing", sel(["a"], 0, 0), 2, plain, sel([], 2, 2)],
    ["toggle moves only the active row", sel(["a"], 0, 0), 3, toggle, sel(["a"], 0, 3)],
    ["extend from the anchor", sel(["a"], 0, 0), 3, extend, sel(["a", "b", "d"], 0, 3)],
    ["extend without an anchor starts at the active row", sel([], null, 3), 4, extend, sel(["d", "e"], 3, 4)],
    ["clamps past the end", sel([], null, 3), 99, plain, sel(["e"], 4, 4)],
    ["clamps before the start", sel([], null, 3), -5, plain, sel(["a"], 0, 0)],
  ])("%s", (_n, start, index, options, expected) => {
    expect(view(moveActive(start, rows, index, options))).toEqual(view(expected));
  });

  it("gives the empty selection without rows", () => {
    expect(moveActive(sel(["a"], 0, 0), [], 1, plain)).toEqual(emptySelection);
  });
});

describe("selectAll, reconcile and the rows an action takes", () => {
  it("selects every selectable row", () => {
    expect(view(selectAllRows(emptySelection, rows))).toEqual(view(sel(["a", "b", "d", "e"], 0, 4)));
    expect(view(selectAllRows(emptySelection, []))).toEqual({ keys: [], anchor: 0, active: null });
  });

  it("drops keys filtered away and does not bring them back", () => {
    const start = sel(["a", "d"], 0, 3);
    const filtered = reconcileSelection(start, [row("d")]);
    expect(view(filtered)).toEqual(view(sel(["d"], 0, 0)));
    expect(view(reconcileSelection(filtered, rows))).toEqual(view(sel(["d"], 0, 0)));
  });

  it("returns the same selection when nothing changed", () => {
    const s = sel(["a"], 0, 1);
    expect(reconcileSelection(s, rows)).toBe(s);
    expect(reconcileSelection(emptySelection, [])).toBe(emptySelection);
  });

  it("a selected row takes the whole selection in row order; another row goes alone", () => {
    const s = sel(["e", "a"], 0, 4);
    expect(rowsForAction(s, rows, rows[4]).map((r) => r.key)).toEqual(["a", "e"]);
    expect(rowsForAction(s, rows, rows[1]).map((r) => r.key)).toEqual(["b"]);
  });
});
