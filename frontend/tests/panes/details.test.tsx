// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ownText } from "../../src/format";
import type { ObjectDetails, VersionRow } from "../../src/ipc/types";
import { Breadcrumbs } from "../../src/panes/Breadcrumbs";
import { DetailsPanel } from "../../src/panes/DetailsPanel";
import { dividerKeyRatio, PaneDivider } from "../../src/panes/PaneDivider";
import { deletedListingErrorText, restoreFallbackText } from "../../src/panes/restoreFallbackText";
import { VersionsList } from "../../src/panes/VersionsList";

afterEach(cleanup);

const label = ownText("Work (123) · eu-west-1");
const details: ObjectDetails = {
  bucket: "b",
  key: "k",
  size: 1500,
  lastModified: 0,
  etag: '"e"',
  versionId: "v1",
  contentType: null,
  storageClass: null,
  checksum: { algorithm: "CRC32", value: "AB\u0007C" },
  serverSideEncryption: null,
};
const row = (versionId: string, over: Partial<VersionRow> = {}): VersionRow => ({
  key: "k",
  versionId,
  isLatest: false,
  isDeleteMarker: false,
  size: 10,
  lastModified: 0,
  etag: "",
  storageClass: "STANDARD",
  ...over,
});

describe("DetailsPanel", () => {
  it("lists the facts with their fallbacks, the checksum escaped", () => {
    render(<DetailsPanel objectKey="k" details={details} loading={false} error={null} accountLabel={label} onRetry={vi.fn()} onClose={vi.fn()} />);
    const facts = screen.getByTestId("details-facts");
    const pairs = Array.from(facts.querySelectorAll("dt")).map((dt) => `${dt.textContent}=${dt.nextElementSibling?.textContent}`);
    expect(pairs).toEqual([
      "Size=1.5 kB",
      expect.stringMatching(/^Last modified=/),
      "Type=not set",
      "Storage class=STANDARD",
      'ETag="e"',
      "CRC32=AB\\u0007C",
      "Encryption=none reported",
      "Version=v1",
      `Account=${label}`,
    ]);
    expect(screen.queryByRole("button", { name: "Download…" })).toBeNull();
  });

  it("warns about hidden characters in the key and shows it escaped", () => {
    render(<DetailsPanel objectKey={"a\u202Eb"} loading={false} error={null} accountLabel={label} onRetry={vi.fn()} onClose={vi.fn()} />);
    expect(screen.getByTestId("details-key").textContent).toBe("a\\u202Eb");
    expect(screen.getByText(/This key contains hidden or direction-changing characters/)).toBeTruthy();
  });

  it("explains a deleted object as restorable from what the versions show", () => {
    const onDownload = vi.fn();
    render(
      <DetailsPanel
        objectKey="k"
        loading={false}
        error={{ kind: "NoSuchKey", message: "No such key.", bucket: "b", key: "k" }}
        accountLabel={label}
        hiddenByDeleteMarker={{ restorable: true }}
        actions={{ onDownload, onCopyKey: vi.fn(), unavailableReason: "deleted" }}
        onRetry={vi.fn()}
        onClose={vi.fn()}
      />,
    );
    expect(screen.getByRole("alert").textContent).toContain("Object deleted");
    const download = screen.getByRole("button", { name: "Download…" });
    expect(download.getAttribute("title")).toBe("deleted");
    fireEvent.click(download);
    expect(onDownload).not.toHaveBeenCalled();
    expect(screen.queryByRole("button", { name: "Create shareable link…" })).toBeNull();
  });
});

describe("VersionsList", () => {
  const list = { truncated: false, versions: [row("m", { isLatest: true, isDeleteMarker: true }), row("v1")] };

  it("offers to restore when only the delete marker is chosen", () => {
    const onDelete = vi.fn();
    render(<VersionsList list={list} loading={false} error={null} onRetry={vi.fn()} onDelete={onDelete} onCopyVersionId={vi.fn()} />);
    const items = screen.getAllByRole("listitem");
    expect(within(items[0]).getByText("Delete marker")).toBeTruthy();
    expect(within(items[0]).getByText("Latest")).toBeTruthy();
    expect(screen.getByTestId("versions-selected").textContent).toBe("Select versions to delete them permanently.");
    fireEvent.click(within(items[0]).getByRole("checkbox"));
    expect(screen.getByTestId("versions-selected").textContent).toBe("1 delete marker selected");
    fireEvent.click(screen.getByRole("button", { name: "Restore (remove delete marker)" }));
    expect(onDelete).toHaveBeenCalledWith([list.versions[0]]);
  });

  it("a version and a marker read 2 versions selected; choosing the latest version warns", () => {
    const latest = { truncated: true, versions: [row("v2", { isLatest: true }), row("m", { isDeleteMarker: true })] };
    render(<VersionsList list={latest} loading={false} error={null} busyReason="A delete is running." onRetry={vi.fn()} onDelete={vi.fn()} onCopyVersionId={vi.fn()} />);
    expect(screen.getByTestId("versions-truncated")).toBeTruthy();
    for (const box of screen.getAllByRole("checkbox")) fireEvent.click(box);
    expect(screen.getByTestId("versions-selected").textContent).toBe("2 versions selected");
    expect(screen.getByTestId("versions-latest-hint")).toBeTruthy();
    const button = screen.getByRole("button", { name: "Permanently delete versions…" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe("A delete is running.");
  });

  it("copies the full version id", () => {
    const onCopy = vi.fn();
    const long = "0123456789abcdefghijklmnop";
    render(<VersionsList list={{ truncated: false, versions: [row(long)] }} loading={false} error={null} onRetry={vi.fn()} onDelete={vi.fn()} onCopyVersionId={onCopy} />);
    fireEvent.click(screen.getByRole("button", { name: /^Copy version ID 01234567/ }));
    expect(onCopy).toHaveBeenCalledWith(long);
  });

  it("says when there are no stored versions", () => {
    render(<VersionsList list={{ truncated: false, versions: [] }} loading={false} error={null} onRetry={vi.fn()} onDelete={vi.fn()} onCopyVersionId={vi.fn()} />);
    expect(screen.getByRole("status").textContent).toBe("This object has no stored versions.");
  });
});

describe("Breadcrumbs", () => {
  it("inside a location the first crumb names bucket and location and opens its root", () => {
    const onNavigate = vi.fn();
    const onClose = vi.fn();
    render(<Breadcrumbs bucket="b" prefix="loc/x/y/" root="loc/" accountLabel={label} onNavigate={onNavigate} onCloseBucket={onClose} />);
    const crumbs = within(screen.getByRole("navigation", { name: "Prefix" })).getAllByRole("button");
    expect(crumbs.map((c) => c.textContent)).toEqual(["b/loc", "x", "y"]);
    expect(crumbs[2].getAttribute("aria-current")).toBe("page");
    fireEvent.click(crumbs[0]);
    expect(onNavigate).toHaveBeenCalledWith("loc/");
    fireEvent.click(crumbs[1]);
    expect(onNavigate).toHaveBeenLastCalledWith("loc/x/");
    expect(screen.getByTestId("current-account").textContent).toBe(label);
  });

  it("at a location's root the first crumb is current and closes the bucket", () => {
    const onClose = vi.fn();
    render(<Breadcrumbs bucket="b" prefix="loc/" root="loc/" accountLabel={label} onNavigate={vi.fn()} onCloseBucket={onClose} />);
    const first = screen.getByRole("button", { name: "b/loc" });
    expect(first.getAttribute("aria-current")).toBe("page");
    fireEvent.click(first);
    expect(onClose).toHaveBeenCalledOnce();
  });
});

describe("PaneDivider", () => {
  it.each([
    ["ArrowRight", 0.8, 0.82],
    ["ArrowLeft", 0.5, 0.48],
    ["Home", 0.5, 0],
    ["End", 0.5, 1],
    ["Enter", 0.3, 0.5],
  ])("%s at %f reports %f", (key, ratio, expected) => {
    expect(dividerKeyRatio(key, ratio, 0.02)).toBeCloseTo(expected, 10);
  });

  it("is a labelled separator with its value as a percentage", () => {
    const onChange = vi.fn();
    render(<PaneDivider ratio={0.42} step={0.02} min={0.2} max={0.8} onRatioChange={onChange} />);
    const sep = screen.getByRole("separator", { name: "Resize the panes" });
    expect([sep.getAttribute("aria-valuenow"), sep.getAttribute("aria-valuemin"), sep.getAttribute("aria-valuemax")]).toEqual(["42", "20", "80"]);
    expect(sep.getAttribute("aria-valuetext")).toBe("42% to the left pane");
    fireEvent.keyDown(sep, { key: "Enter" });
    expect(onChange).toHaveBeenCalledWith(0.5);
  });
});

describe("pane texts", () => {
  it.each([
    [{ kind: "folderGone", from: "a/b/", to: "a/" } as const, "The folder a/b/ is no longer available — showing a/."],
    [{ kind: "folderUnreadable", from: "a/", to: "" } as const, "The folder a/ could not be opened — showing the bucket root."],
    [{ kind: "bucketGone", bucket: "old" } as const, "The bucket old is no longer available, so it was not reopened."],
  ])("fallback %j", (fallback, text) => {
    expect(restoreFallbackText(fallback)).toBe(text);
  });

  it("explains a failed deleted listing", () => {
    expect(deletedListingErrorText("AccessDenied")).toBe(
      "Deleted objects are not shown: listing them needs the s3:ListBucketVersions permission on this bucket. The rest of this folder is unaffected.",
    );
    expect(deletedListingErrorText("Network")).toBe("Deleted objects are not shown. The rest of this folder is unaffected.");
  });
});
