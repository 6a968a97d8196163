import { describe, expect, it } from "vitest";
import { fileIconFor } from "../../src/grid/fileIcon";
import { gridKeyAction, pageStep, type GridKey } from "../../src/grid/gridKeys";
import { objectActionItems } from "../../src/grid/objectActions";
import type { Platform } from "../../src/ui/platform";

const key = (k: string, mods: Partial<GridKey> = {}): GridKey => ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });

describe("grid keys", () => {
  it.each<[string, GridKey, Platform, number | null, number, unknown]>([
    ["ArrowDown without an active row goes to 0", key("ArrowDown"), "linux", null, 200, { type: "move", to: 0, toggle: false, extend: false }],
    ["ArrowDown moves to the next", key("ArrowDown"), "linux", 4, 200, { type: "move", to: 5, toggle: false, extend: false }],
    ["ArrowUp without an active row goes to the last", key("ArrowUp"), "linux", null, 200, { type: "move", to: 9, toggle: false, extend: false }],
    ["Shift+ArrowUp extends", key("ArrowUp", { shiftKey: true }), "linux", 4, 200, { type: "move", to: 3, toggle: false, extend: true }],
    ["Ctrl+ArrowDown moves without selecting", key("ArrowDown", { ctrlKey: true }), "linux", 4, 200, { type: "move", to: 5, toggle: true, extend: false }],
    ["PageDown at row 3 of a 200 px grid goes to row 8", key("PageDown"), "linux", 3, 200, { type: "move", to: 8, toggle: false, extend: false }],
    ["PageUp by the step", key("PageUp"), "linux", 8, 200, { type: "move", to: 3, toggle: false, extend: false }],
    ["Home", key("Home"), "linux", 5, 200, { type: "move", to: 0, toggle: false, extend: false }],
    ["End", key("End"), "linux", 5, 200, { type: "move", to: 9, toggle: false, extend: false }],
    ["Ctrl+A selects all", key("a", { ctrlKey: true }), "linux", 0, 200, { type: "selectAll" }],
    ["⌘+A selects all on a Mac", key("A", { metaKey: true }), "mac", 0, 200, { type: "selectAll" }],
    ["Ctrl+A is not the command key on a Mac", key("a", { ctrlKey: true }), "mac", 0, 200, null],
    ["a plain a does nothing", key("a"), "linux", 0, 200, null],
    ["Space toggles", key(" "), "linux", 0, 200, { type: "toggleActive" }],
    ["Enter opens", key("Enter"), "linux", 0, 200, { type: "open" }],
    ["Backspace goes up", key("Backspace"), "linux", 0, 200, { type: "goUp" }],
    ["⌘+Backspace deletes on a Mac", key("Backspace", { metaKey: true }), "mac", 0, 200, { type: "delete" }],
    ["Delete deletes", key("Delete"), "windows", 0, 200, { type: "delete" }],
    ["Delete does nothing on a Mac", key("Delete"), "mac", 0, 200, null],
    ["Escape clears the keys", key("Escape"), "linux", 0, 200, { type: "clearKeys" }],
    ["Shift+F10 opens the menu", key("F10", { shiftKey: true }), "linux", 0, 200, { type: "menu" }],
    ["F10 alone does nothing", key("F10"), "linux", 0, 200, null],
    ["the ContextMenu key opens the menu", key("ContextMenu"), "linux", 0, 200, { type: "menu" }],
  ])("%s", (_n, event, platform, active, height, expected) => {
    expect(gridKeyAction(event, platform, active, 10, height)).toEqual(expected);
  });

  it("ignores every key without rows", () => {
    expect(gridKeyAction(key("ArrowDown"), "linux", null, 0, 200)).toBeNull();
  });

  it.each([
    [200, 5],
    [32, 20],
    [0, 20],
    [40, 1],
    [640, 19],
  ])("a %i px grid pages by %i rows", (height, step) => {
    expect(pageStep(height)).toBe(step);
  });
});

describe("file icons", () => {
  it.each<[string, "prefix" | "object" | "deleted", string]>([
    ["photo.JPG", "object", "file-image"],
    ["backup.tar.gz", "object", "file-archive"],
    ["notes.md", "object", "file-text"],
    [".bashrc", "object", "file"],
    ["trailing.", "object", "file"],
    ["x.abcdefghijklm", "object", "file"],
    ["photo.png", "deleted", "file"],
    ["pics", "prefix", "folder"],
  ])("%s (%s) is %s", (name, kind, icon) => {
    expect(fileIconFor({ name, kind })).toBe(icon);
  });
});

describe("object actions menu", () => {
  const base = { allowPresign: true, platform: "linux" as Platform };
  const byId = (items: ReturnType<typeof objectActionItems>) => Object.fromEntries(items.map((i) => [i.id, i]));

  it("names the count for several targets and limits link and details to one", () => {
    const items = byId(objectActionItems({ ...base, targetCount: 5 }));
    expect(items.delete.label).toBe("Delete 5 items…");
    expect(items.download.label).toBe("Download 5 items…");
    expect(items.copyKey.label).toBe("Copy 5 keys");
    expect(items.copyToOtherPane).toMatchObject({ label: "Copy 5 items to other pane…", shortcut: "F5" });
    expect(items.presign.enabled).toBe(false);
    expect(items.details.enabled).toBe(false);
    expect(items.delete).toMatchObject({ danger: true, shortcut: "Del", enabled: true });
  });

  it("explains deleted targets and busy reasons, and keeps Copy key", () => {
    const items = byId(
      objectActionItems({ ...base, targetCount: 1, deletedReason: "gone", moveReason: "split off", deleteBusyReason: "busy" }),
    );
    expect(items.download).toMatchObject({ enabled: false, hint: "gone" });
    expect(items.moveToOtherPane).toMatchObject({ enabled: false, hint: "gone" });
    expect(items.delete).toMatchObject({ enabled: false, hint: "gone" });
    expect(items.copyKey.enabled).toBe(true);
    const busy = byId(objectActionItems({ ...base, targetCount: 1, moveReason: "split off", deleteBusyReason: "busy" }));
    expect(busy.moveToOtherPane).toMatchObject({ enabled: false, hint: "split off" });
    expect(busy.copyToOtherPane.enabled).toBe(true);
    expect(busy.delete).toMatchObject({ enabled: false, hint: "busy" });
  });

  it("shows the Mac delete keys on a Mac", () => {
    expect(byId(objectActionItems({ ...base, targetCount: 1, platform: "mac" })).delete).toMatchObject({ shortcut: "⌘⌫", keyshortcuts: "Meta+Backspace" });
  });
});
