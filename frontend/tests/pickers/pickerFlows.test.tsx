// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import type { GridRow } from "../../src/grid/gridRow";
import { installFakeBridge, type FakeBridge } from "../../src/ipc/fakeBridge";
import type { Grant } from "../../src/ipc/types";
import { dropsWaitingHint, listedLines, uploadDescription, uploadTitle, downloadDescription } from "../../src/pickers/transferConfirmTexts";
import { useTransferPickers, type PickerHooks } from "../../src/pickers/useTransferPickers";
import { addDrop, useWindowDrops } from "../../src/pickers/useWindowDrops";
import { ownText } from "../../src/format";
import { deferred, removeBridge } from "../dom/support";

afterEach(() => {
  cleanup();
  removeBridge();
});

const grant = (path: string, over: Partial<Grant> = {}): Grant => ({ grantId: `g:${path}`, path, isDir: false, size: 1, access: "Read", ...over });
const pickTarget = { accountContextId: "acct-1", bucket: "photos", prefix: "2025/" };
const row = (key: string, kind: GridRow["kind"] = "object"): GridRow => ({ kind, key, name: key, size: null, lastModified: null, storageClass: null });

describe("addDrop", () => {
  const a = grant("/a");
  const b = grant("/b");
  // [case, pending before, grants dropped, rejected, pending after]
  const cases: [string, ReturnType<typeof addDrop>, Grant[], unknown, ReturnType<typeof addDrop>][] = [
    ["a first drop", null, [a], 0, { grants: [a], rejected: 0 }],
    ["the same file twice in one drop", null, [a, grant("/a", { grantId: "other" })], 0, { grants: [a], rejected: 0 }],
    ["a file already waiting", { grants: [a], rejected: 0 }, [a, b], 1, { grants: [a, b], rejected: 1 }],
    ["only unreadable items", null, [], 3, null],
    ["grants without read access", null, [grant("/w", { access: "Write" }), grant("/s", { access: "Sync" })], 0, null],
    ["refusals added to a waiting drop", { grants: [a], rejected: 2 }, [], 3, { grants: [a], rejected: 5 }],
    ["a rejected count that is not a number", null, [a], "7", { grants: [a], rejected: 0 }],
    ["a fractional and a negative count", { grants: [a], rejected: 1 }, [b], 2.9, { grants: [a, b], rejected: 3 }],
    ["a negative count", null, [a], -4, { grants: [a], rejected: 0 }],
    ["an infinite count", null, [a], Infinity, { grants: [a], rejected: 0 }],
  ];
  it.each(cases)("%s", (_name, before, grants, rejected, after) => expect(addDrop(before, grants, rejected)).toEqual(after));

  it("keeps the same pending drops when nothing is new", () => {
    const pending = { grants: [a], rejected: 1 };
    expect(addDrop(pending, [a], 0)).toBe(pending);
  });
});

describe("useWindowDrops", () => {
  it("hovers, then keeps the readable grants of a drop until they are taken", async () => {
    let onEvent = "";
    const bridge = installFakeBridge({
      fs_subscribe_drops: (args) => {
        onEvent = String(args.onEvent);
        return null;
      },
    });
    const { result } = renderHook(() => useWindowDrops());
    await act(async () => {});
    const channel = bridge.channel(onEvent);
    act(() => channel.send(0, { event: "Hover" }));
    expect(result.current.hovering).toBe(true);
    act(() => channel.send(1, { event: "Cancelled" }));
    expect(result.current.hovering).toBe(false);
    act(() => channel.send(2, { event: "Hover" }));
    act(() => channel.send(3, { event: "Dropped", grants: [grant("/x"), grant("/w", { access: "Write" })], rejected: 1 }));
    expect(result.current).toMatchObject({ hovering: false, dropped: [grant("/x")], rejected: 1 });
    act(() => channel.send(4, { event: "Dropped", grants: [grant("/x")], rejected: 0 }));
    expect(result.current.dropped).toEqual([grant("/x")]);
    act(() => result.current.consume());
    expect(result.current).toMatchObject({ dropped: null, rejected: 0 });
    expect(bridge.calls.filter((c) => c.command === "fs_subscribe_drops")).toHaveLength(1);
  });
});

function pickerHooks() {
  return {
    openDialog: vi.fn<PickerHooks["openDialog"]>(),
    setWindowFailure: vi.fn<PickerHooks["setWindowFailure"]>(),
    clearPaneFailure: vi.fn<PickerHooks["clearPaneFailure"]>(),
    paneFailure: vi.fn<PickerHooks["paneFailure"]>(),
    paneNote: vi.fn<PickerHooks["paneNote"]>(),
    setUploadHint: vi.fn<PickerHooks["setUploadHint"]>(),
    onUploadQueued: vi.fn<PickerHooks["onUploadQueued"]>(),
  };
}

function pickerSetUp(handlers: Parameters<typeof installFakeBridge>[0]) {
  const bridge: FakeBridge = installFakeBridge(handlers);
  const hooks = pickerHooks();
  const { result } = renderHook(() => useTransferPickers(hooks));
  return { bridge, hooks, result };
}

describe("useTransferPickers", () => {
  it("picks a download folder and asks to confirm the rows that can be downloaded", async () => {
    const { hooks, result } = pickerSetUp({ fs_pick_download_dir: () => grant("/home/me/dl", { isDir: true, access: "Write" }) });
    await act(async () => result.current.download("b", pickTarget, [row("2025/a.jpg"), row("2025/old/", "prefix"), row("2025/gone", "deleted")]));
    expect(hooks.setWindowFailure).toHaveBeenCalledWith(null);
    expect(hooks.clearPaneFailure).toHaveBeenCalledWith("b");
    expect(hooks.openDialog).toHaveBeenCalledWith({
      kind: "confirmDownload",
      paneId: "b",
      target: pickTarget,
      targets: [row("2025/a.jpg"), row("2025/old/", "prefix")],
      destination: "/home/me/dl",
      grantId: "g:/home/me/dl",
    });
  });

  it.each([
    ["no bucket", null, [row("a")]],
    ["only deleted rows", pickTarget, [row("gone", "deleted")]],
  ])("does not open the picker with %s", async (_name, target, rows) => {
    const { bridge, result } = pickerSetUp({});
    await act(async () => result.current.download("a", target, rows));
    expect(bridge.calls).toEqual([]);
  });

  it.each([
    ["files", "fs_pick_upload_files", [grant("/a"), grant("/b")], 2],
    ["files, none chosen", "fs_pick_upload_files", null, 0],
    ["files, an empty list", "fs_pick_upload_files", [], 0],
    ["a folder", "fs_pick_upload_folder", grant("/dir", { isDir: true }), 1],
    ["a folder, none chosen", "fs_pick_upload_folder", null, 0],
  ] as const)("uploads %s", async (name, command, answer, sources) => {
    const { hooks, result } = pickerSetUp({ [command]: () => answer });
    await act(async () => result.current.upload("a", pickTarget, name.startsWith("files") ? "files" : "folder"));
    expect(hooks.setUploadHint).toHaveBeenCalledWith("");
    if (sources === 0) expect(hooks.openDialog).not.toHaveBeenCalled();
    else expect(hooks.openDialog).toHaveBeenCalledWith(expect.objectContaining({ kind: "confirmUpload", paneId: "a", target: pickTarget, sources: expect.any(Array) }));
    if (sources > 0) expect((hooks.openDialog.mock.calls[0][0] as { sources: Grant[] }).sources).toHaveLength(sources);
  });

  it("hints instead of picking when no bucket is open", async () => {
    const { bridge, hooks, result } = pickerSetUp({});
    await act(async () => result.current.upload("a", null, "files"));
    expect(hooks.setUploadHint).toHaveBeenCalledWith("Open a bucket first \u2014 an upload needs somewhere to go.");
    expect(bridge.calls).toEqual([]);
  });

  it("reports a failed picker as the window's failure", async () => {
    const { hooks, result } = pickerSetUp({ fs_pick_upload_files: () => Promise.reject({ kind: "Internal", message: "No dialog." }) });
    await act(async () => result.current.upload("a", pickTarget, "files"));
    expect(hooks.setWindowFailure).toHaveBeenLastCalledWith({ kind: "Internal", message: "No dialog." });
    expect(hooks.openDialog).not.toHaveBeenCalled();
  });

  it("ignores a pick that answers after its pane moved on, or after a newer pick", async () => {
    const answers = [deferred<Grant | null>(), deferred<Grant | null>(), deferred<Grant | null>()];
    const queue = [...answers];
    const { hooks, result } = pickerSetUp({ fs_pick_download_dir: () => queue.shift()!.promise });
    act(() => result.current.download("a", pickTarget, [row("x")]));
    act(() => result.current.paneViewChanged("a"));
    await act(async () => answers[0].resolve(grant("/late")));
    expect(hooks.openDialog).not.toHaveBeenCalled();

    act(() => result.current.download("a", pickTarget, [row("x")]));
    act(() => result.current.paneViewChanged("b"));
    act(() => result.current.download("b", pickTarget, [row("y")]));
    await act(async () => answers[1].resolve(grant("/older")));
    await act(async () => answers[2].resolve(grant("/newer")));
    expect(hooks.openDialog.mock.calls.map((c) => (c[0] as { destination: string }).destination)).toEqual(["/newer"]);
  });

  it("queues a confirmed download of objects and folders, and notes it on the pane", async () => {
    const { bridge, hooks, result } = pickerSetUp({ transfers_enqueue_download: () => [] });
    const dialog = { kind: "confirmDownload" as const, paneId: "b" as const, target: pickTarget, targets: [row("2025/a"), row("2025/d/", "prefix")], destination: "/dl", grantId: "g1" };
    await act(async () => result.current.confirmDownload(dialog));
    expect(bridge.calls[0].args.request).toEqual({
      accountContextId: "acct-1",
      bucket: "photos",
      keys: ["2025/a"],
      prefixes: ["2025/d/"],
      destination: "g1",
      onConflict: "Ask",
      overwriteConfirmed: false,
    });
    expect(hooks.paneNote).toHaveBeenCalledWith("b", "Queued 2 items for download.");
  });

  it("queues a confirmed upload into the pane's prefix; a refusal is the pane's failure for that place", async () => {
    const answers = [() => Promise.resolve([{ transferId: "t1" }]), () => Promise.reject({ kind: "AccessDenied", message: "No." })];
    const { bridge, hooks, result } = pickerSetUp({ transfers_enqueue_upload: () => answers.shift()!() });
    const dialog = { kind: "confirmUpload" as const, paneId: "a" as const, target: pickTarget, sources: [grant("/a")] };
    await act(async () => result.current.confirmUpload(dialog));
    expect(bridge.calls[0].args.request).toEqual({
      accountContextId: "acct-1",
      bucket: "photos",
      keyPrefix: "2025/",
      sources: ["g:/a"],
      onConflict: "Ask",
      overwriteConfirmed: false,
    });
    expect(hooks.paneNote).toHaveBeenCalledWith("a", "Queued 1 item for upload.");
    expect(hooks.onUploadQueued).toHaveBeenCalledWith([{ transferId: "t1" }]);
    await act(async () => result.current.confirmUpload(dialog));
    expect(hooks.paneFailure).toHaveBeenCalledWith("a", { kind: "AccessDenied", message: "No." }, pickTarget);
  });
});

describe("confirmation texts", () => {
  it.each([
    [1, "Upload this to the bucket?"],
    [2, "Upload 2 items to the bucket?"],
    [1200, "Upload 1,200 items to the bucket?"],
  ])("titles an upload of %i", (n, text) => expect(uploadTitle(n)).toBe(text));

  it.each([
    ["", /Uploading into the bucket root\.$/],
    ["a/".repeat(80), /Uploading into a\/a\/.*\u2026.*\/a\/\.$/],
  ])("names the prefix %#", (prefix, text) => expect(uploadDescription(prefix)).toMatch(text));

  it("cuts a long download folder in the middle", () => {
    const text = downloadDescription("/" + "d".repeat(300));
    expect(text.length).toBeLessThan(300);
    expect(text).toMatch(/Saving to \/d+\u2026d+\.$/);
  });

  it("lists ten lines, then how many more", () => {
    const lines = Array.from({ length: 13 }, (_, i) => ownText(`k${i}`));
    expect(listedLines(lines).slice(9)).toEqual(["k9", "and 3 more"]);
    expect(listedLines(lines.slice(0, 10))).toHaveLength(10);
  });

  it.each([
    [1, 0, "Finish what is on screen first \u2014 1 item you dropped is waiting."],
    [3, 0, "Finish what is on screen first \u2014 3 items you dropped are waiting."],
    [2, 1, "Finish what is on screen first \u2014 2 items you dropped are waiting. 1 item could not be read and will not be uploaded."],
  ])("says %i dropped items wait, %i unreadable", (n, rejected, text) => expect(dropsWaitingHint(n, rejected)).toBe(text));
});
