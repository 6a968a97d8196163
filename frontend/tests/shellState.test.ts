import { describe, expect, it } from "vitest";
import { shellKeyAction, type KeyLike } from "../src/shell/shortcuts";
import { activePane, clampRatio, initialSplit, panesColumns, splitOn, splitReducer, type SplitAction, type SplitState } from "../src/shell/splitView";

const state = (over: Partial<SplitState> = {}): SplitState => ({ ...initialSplit, ...over });

describe("split view state", () => {
  it.each<[string, SplitState, SplitAction, Partial<SplitState>]>([
    ["restore takes the stored choice and clamps the ratio", state(), { type: "restore", stored: { on: true, ratio: 0.95 } }, { wanted: true, ratio: 0.8, restored: true }],
    ["restore reads a ratio that is not a number as 0.5", state(), { type: "restore", stored: { on: false, ratio: Number.NaN } }, { wanted: false, ratio: 0.5, restored: true }],
    ["restore happens once", state({ restored: true, wanted: false }), { type: "restore", stored: { on: true, ratio: 0.3 } }, { wanted: false, ratio: 0.5 }],
    ["restore never undoes the user's own change", state({ userChanged: true, wanted: true, ratio: 0.6 }), { type: "restore", stored: { on: false, ratio: 0.3 } }, { wanted: true, ratio: 0.6, restored: false }],
    ["toggle flips the wish when the window is wide enough", state(), { type: "toggle", fits: true }, { wanted: true, userChanged: true }],
    ["toggle does nothing in a narrow window", state(), { type: "toggle", fits: false }, { wanted: false, userChanged: false }],
    ["turning split view off makes the left pane active", state({ wanted: true, activeId: "b" }), { type: "toggle", fits: true }, { wanted: false, activeId: "a" }],
    ["the right pane cannot become active with split view off", state(), { type: "activate", paneId: "b", on: false }, { activeId: "a" }],
    ["the right pane becomes active with split view on", state({ wanted: true }), { type: "activate", paneId: "b", on: true }, { activeId: "b" }],
    ["a ratio from the divider is clamped", state(), { type: "setRatio", ratio: 0.1 }, { ratio: 0.2, userChanged: true }],
    ["the reply of the latest save sets the state", state({ seq: 3, wanted: true }), { type: "saved", seq: 3, reply: { on: false, ratio: 0.7 } }, { wanted: false, ratio: 0.7 }],
    ["an older reply is ignored", state({ seq: 4, wanted: true, ratio: 0.4 }), { type: "saved", seq: 3, reply: { on: false, ratio: 0.7 } }, { wanted: true, ratio: 0.4 }],
  ])("%s", (_name, before, action, expected) => {
    expect(splitReducer(before, action)).toMatchObject(expected);
  });

  it.each([
    [true, true, true, "b", "b"],
    [true, false, false, "b", "a"],
    [false, true, false, "b", "a"],
  ] as const)("wanted %s and fits %s: on is %s, active pane %s reads %s", (wanted, fits, on, chosen, active) => {
    const s = state({ wanted, activeId: chosen });
    expect(splitOn(s, fits)).toBe(on);
    expect(activePane(s, fits)).toBe(active);
  });

  it.each([
    [0.5, 0.5],
    [1, 0.8],
    [-3, 0.2],
    [Number.POSITIVE_INFINITY, 0.5],
    ["0.6", 0.5],
  ])("clampRatio(%s) is %s", (value, expected) => expect(clampRatio(value)).toBe(expected));

  it("gives the left pane its share, held where both keep their minimum, and the right pane the rest", () => {
    expect(panesColumns(0.3)).toBe(
      "clamp(var(--pane-min-width), calc((100% - var(--divider-width)) * 0.3), calc((100% - var(--divider-width)) - var(--pane-min-width)))" +
        " auto minmax(var(--pane-min-width), 1fr)",
    );
  });
});

const key = (over: Partial<KeyLike>): KeyLike => ({ key: "", code: "", ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...over });

describe("window shortcuts", () => {
  it.each<[string, KeyLike, "linux" | "mac", unknown]>([
    ["Ctrl+B toggles the sidebar", key({ key: "b", ctrlKey: true }), "linux", { kind: "toggleSidebar" }],
    ["Ctrl+Shift+B still toggles it", key({ key: "B", ctrlKey: true, shiftKey: true }), "linux", { kind: "toggleSidebar" }],
    ["Ctrl+Alt+B is not a shortcut", key({ key: "b", ctrlKey: true, altKey: true }), "linux", null],
    ["⌘+B on a Mac", key({ key: "b", metaKey: true }), "mac", { kind: "toggleSidebar" }],
    ["Ctrl+B on a Mac is not the modifier", key({ key: "b", ctrlKey: true }), "mac", null],
    ["Ctrl+\\ toggles split view", key({ key: "\\", ctrlKey: true }), "linux", { kind: "toggleSplit" }],
    ["Ctrl+1 focuses the left pane", key({ key: "1", code: "Digit1", ctrlKey: true }), "linux", { kind: "focusPane", paneId: "a" }],
    ["Ctrl+2 by its physical key on another layout", key({ key: "é", code: "Digit2", ctrlKey: true }), "linux", { kind: "focusPane", paneId: "b" }],
    ["Ctrl+Shift+1 is not a pane key", key({ key: "!", code: "Digit1", ctrlKey: true, shiftKey: true }), "linux", null],
    ["Ctrl+Alt+Right focuses the right pane", key({ key: "ArrowRight", ctrlKey: true, altKey: true }), "linux", { kind: "focusPane", paneId: "b" }],
    ["Ctrl+, opens Settings", key({ key: ",", ctrlKey: true }), "linux", { kind: "openSettings" }],
    ["Ctrl+J toggles the transfers panel", key({ key: "j", ctrlKey: true }), "linux", { kind: "toggleTransfers" }],
    ["Ctrl+U uploads", key({ key: "u", ctrlKey: true }), "linux", { kind: "upload" }],
    ["F5 copies", key({ key: "F5" }), "linux", { kind: "copyToOtherPane" }],
    ["F6 moves", key({ key: "F6" }), "linux", { kind: "moveToOtherPane" }],
    ["Shift+F5 does nothing", key({ key: "F5", shiftKey: true }), "linux", null],
    ["Ctrl+F5 does nothing", key({ key: "F5", ctrlKey: true }), "linux", null],
    ["a plain letter does nothing", key({ key: "b" }), "linux", null],
  ])("%s", (_name, event, platform, expected) => {
    expect(shellKeyAction(event, platform)).toEqual(expected);
  });
});
