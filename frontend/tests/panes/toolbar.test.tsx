// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { countsText, deletedStatusText, listingStatusText, PaneToolbar, type PaneToolbarProps } from "../../src/panes/PaneToolbar";
import { toolbarLayout } from "../../src/panes/toolbarLayout";

afterEach(cleanup);

describe("toolbarLayout", () => {
  // [width, split, inline, overflow, deleted switch inline, [counts, selected, status, caveat] shown]
  it.each([
    [0, true, ["upload", "download", "refresh", "copy", "move", "delete"], [], true, [true, true, true, true]],
    [1300, true, ["upload", "download", "refresh", "copy", "move", "delete"], [], true, [true, true, true, true]],
    [1299, false, ["upload", "download", "refresh", "delete"], [], true, [true, true, false, false]],
    [1100, true, ["upload", "download", "refresh", "copy", "move", "delete"], [], true, [true, true, false, false]],
    [1000, true, ["upload", "download", "refresh", "delete"], ["copy", "move"], false, [true, true, false, false]],
    [820, true, ["upload", "download", "refresh", "delete"], ["copy", "move"], false, [true, true, false, false]],
    [819, true, ["upload", "download"], ["refresh", "copy", "move", "delete"], false, [true, false, false, false]],
    [700, true, ["upload", "download"], ["refresh", "copy", "move", "delete"], false, [true, false, false, false]],
    [620, false, ["upload", "download"], ["refresh", "delete"], false, [true, false, false, false]],
    [619, true, ["upload", "download"], ["refresh", "copy", "move", "delete"], false, [false, false, false, false]],
    [380, true, ["upload", "download"], ["refresh", "copy", "move", "delete"], false, [false, false, false, false]],
  ])("at %i px (split %s)", (width, split, inline, overflow, deletedInline, shown) => {
    const layout = toolbarLayout(width, split);
    expect(layout.inline).toEqual(inline);
    expect(layout.overflow).toEqual(overflow);
    expect(layout.deletedInline).toBe(deletedInline);
    expect([layout.showCounts, layout.showSelected, layout.showStatus, layout.showCaveat]).toEqual(shown);
  });
});

describe("toolbar texts", () => {
  it.each([
    [{ folders: 1, objects: 1, bytes: 1500, deleted: 0 }, 2, false, "1 folder · 1 object · 1.5 kB"],
    [{ folders: 2, objects: 3, bytes: 0, deleted: 0 }, 5, false, "2 folders · 3 objects · 0 B"],
    [{ folders: 0, objects: 2, bytes: 0, deleted: 3 }, 9, true, "0 folders · 2 objects · 0 B · 3 deleted (of 9 loaded)"],
    [{ folders: 1200, objects: 1, bytes: 0, deleted: 0 }, 1201, false, "1,200 folders · 1 object · 0 B"],
  ])("counts %j", (totals, loaded, filtered, text) => {
    expect(countsText(totals, loaded, filtered)).toBe(text);
  });

  it.each([
    ["idle", ""],
    ["loading", "Listing…"],
    ["streaming", "Loading more… 1,200 so far"],
    ["complete", "All loaded"],
    ["cancelled", "Listing stopped"],
    ["error", "Listing failed"],
  ] as const)("listing status %s", (status, text) => {
    expect(listingStatusText(status, 1200)).toBe(text);
  });

  it.each([
    ["streaming", 0, "Looking for deleted objects…"],
    ["complete", 0, "No deleted objects in this folder"],
    ["complete", 2, ""],
  ] as const)("deleted status %s with %i", (status, count, text) => {
    expect(deletedStatusText(status, count)).toBe(text);
  });
});

function toolbar(over: Partial<PaneToolbarProps> = {}) {
  const props: PaneToolbarProps = {
    filter: "",
    onFilterChange: vi.fn(),
    status: "complete",
    totals: { folders: 0, objects: 3, bytes: 3, deleted: 0 },
    loadedCount: 3,
    selectedCount: 0,
    onReload: vi.fn(),
    onUploadFiles: vi.fn(),
    onUploadFolder: vi.fn(),
    uploadShortcut: "Ctrl+U",
    onDownload: vi.fn(),
    splitOn: true,
    onCopyToOtherPane: vi.fn(),
    copyReason: null,
    copyShortcut: "F5",
    onMoveToOtherPane: vi.fn(),
    moveReason: null,
    moveShortcut: "F6",
    onDelete: vi.fn(),
    deleteShortcut: "Del",
    deleteKeyshortcuts: "Delete",
    deleteBusyReason: null,
    ...over,
  };
  render(<PaneToolbar {...props} />);
  return props;
}

describe("PaneToolbar", () => {
  it("with nothing selected, Download explains itself and does nothing; Delete and Copy are disabled", () => {
    const props = toolbar();
    const download = screen.getByRole("button", { name: "Download…" });
    expect(download.getAttribute("aria-disabled")).toBe("true");
    expect(download.getAttribute("title")).toBe("Select a file or a folder to download it.");
    expect(screen.getByText("Select a file or a folder to download it.").id).toBe(download.getAttribute("aria-describedby"));
    fireEvent.click(download);
    expect(props.onDownload).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "Delete…" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Copy to other pane…" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("names the count of selected rows and runs the actions", () => {
    const props = toolbar({ selectedCount: 2 });
    fireEvent.click(screen.getByRole("button", { name: "Download 2…" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete 2…" }));
    fireEvent.click(screen.getByRole("button", { name: "Copy 2 to other pane…" }));
    expect(props.onDownload).toHaveBeenCalledOnce();
    expect(props.onDelete).toHaveBeenCalledOnce();
    expect(props.onCopyToOtherPane).toHaveBeenCalledOnce();
    expect(screen.getByText("· 2 selected", { exact: false })).toBeTruthy();
  });

  it("a copy reason keeps the button focusable and says why", () => {
    const props = toolbar({ selectedCount: 1, copyReason: "Open a bucket in the other pane first." });
    const copy = screen.getByRole("button", { name: "Copy to other pane…" });
    expect(copy.getAttribute("aria-disabled")).toBe("true");
    expect(copy.getAttribute("title")).toBe("Open a bucket in the other pane first.");
    fireEvent.click(copy);
    expect(props.onCopyToOtherPane).not.toHaveBeenCalled();
  });

  it("a running delete disables Delete with its reason as the title", () => {
    toolbar({ selectedCount: 1, deleteBusyReason: "A delete is already running." });
    const del = screen.getByRole("button", { name: "Delete…" }) as HTMLButtonElement;
    expect(del.disabled).toBe(true);
    expect(del.title).toBe("A delete is already running.");
  });

  it("shows the caveat only while streaming with rows, and the filtered count", () => {
    toolbar({ status: "streaming", filter: "x", loadedCount: 10 });
    expect(screen.getByTestId("listing-counts").textContent).toBe("0 folders · 3 objects · 3 B (of 10 loaded)");
    expect(screen.getByText("Sorting and filtering apply to loaded rows only.")).toBeTruthy();
    expect(screen.getByTestId("listing-status").textContent).toBe("Loading more… 10 so far");
  });
});
