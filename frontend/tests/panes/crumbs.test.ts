import { describe, expect, it } from "vitest";
import { collapsedCrumbs } from "../../src/panes/Breadcrumbs";
import { gridColumnsFor } from "../../src/grid/gridColumns";

describe("collapsedCrumbs", () => {
  it.each([
    [[], [], []],
    [["a"], [], ["a"]],
    [["a", "b", "c"], [], ["a", "b", "c"]],
    [["a", "b", "c", "d"], ["a", "b"], ["c", "d"]],
    [["a", "b", "c", "d", "e", "f"], ["a", "b", "c", "d"], ["e", "f"]],
  ])("%j keeps the last folders in line and the rest in the menu", (segments, hidden, shown) => {
    expect(collapsedCrumbs(segments)).toEqual({ hidden, shown });
  });
});

describe("gridColumnsFor", () => {
  it.each([
    [0, "full"],
    [1200, "full"],
    [800, "full"],
    [799, "compact"],
    [560, "compact"],
    [559, "narrow"],
    [300, "narrow"],
  ])("a grid of %i px shows the %s columns", (width, columns) => {
    expect(gridColumnsFor(width)).toBe(columns);
  });
});
