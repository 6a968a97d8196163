// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { useMoveBatches } from "../../src/copy/useMoveBatches";
import { foldersOf, useRefreshAfterCopies, type RefreshScope } from "../../src/copy/useRefreshAfterCopies";
import type { TransferView } from "../../src/ipc/types";
import { createTransferStore, loadTransfers, transferSnapshot, type TransferSnapshot } from "../../src/transfers/transferStore";
import { moveView } from "../transfers/fixtures";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const snap = (views: TransferView[]): TransferSnapshot => {
  const store = createTransferStore();
  loadTransfers(store, views);
  return transferSnapshot(store, 0);
};

describe("useMoveBatches", () => {
  function batches() {
    return renderHook(({ s, loading }: { s: TransferSnapshot; loading: boolean }) => useMoveBatches(s, loading), {
      initialProps: { s: snap([]), loading: false },
    });
  }

  it("closes a batch once each move was seen and finished or left, counting only finished ones", () => {
    const hook = batches();
    const added = [moveView("m1"), moveView("m2"), moveView("m3"), moveView("c", { direction: "Copy" })];
    act(() => hook.result.current.track(added, "archive \u00B7 Work"));
    const steps: [TransferView[], number][] = [
      [[moveView("m1", { state: "Running" })], 0],
      [[moveView("m1", { state: "Completed" }), moveView("m2", { state: "Running" }), moveView("m3")], 0],
      // m2 left the queue unfinished; m3 is still queued.
      [[moveView("m1", { state: "Completed" }), moveView("m3", { state: "Running" })], 0],
      [[moveView("m1", { state: "Completed" }), moveView("m3", { state: "Failed", failedAt: "Copy" })], 1],
    ];
    for (const [views, results] of steps) {
      hook.rerender({ s: snap(views), loading: false });
      expect(hook.result.current.results).toHaveLength(results);
    }
    expect(hook.result.current.results[0]).toMatchObject({
      batchId: "move-batch-1",
      transferIds: ["m1", "m2", "m3"],
      counts: { moved: 1, failed: 1 },
      destinationLabel: "archive \u00B7 Work",
    });
    act(() => hook.result.current.dismiss("move-batch-1"));
    expect(hook.result.current.results).toEqual([]);
  });

  it("makes no batch without moves, and closes one silently when nothing finished", () => {
    const hook = batches();
    act(() => hook.result.current.track([moveView("c", { direction: "Copy" })], "x"));
    act(() => hook.result.current.track([moveView("m")], "x"));
    hook.rerender({ s: snap([moveView("m")]), loading: false });
    hook.rerender({ s: snap([]), loading: false });
    expect(hook.result.current.results).toEqual([]);
    act(() => hook.result.current.track([moveView("n")], "x"));
    hook.rerender({ s: snap([moveView("n", { state: "Completed" })]), loading: false });
    expect(hook.result.current.results.map((r) => r.batchId)).toEqual(["move-batch-2"]);
  });
});

describe("useRefreshAfterCopies", () => {
  it("lists every folder of a key up to the bucket root", () => {
    expect(foldersOf("a", "b", "x/y/z.txt").map((s) => s.prefix)).toEqual(["x/y/", "x/", ""]);
    expect(foldersOf("a", "b", "top.txt").map((s) => s.prefix)).toEqual([""]);
  });

  function refresher(first: TransferView[]) {
    vi.useFakeTimers();
    const onSettled = vi.fn<(scopes: RefreshScope[]) => void>();
    const hook = renderHook(({ s, loading }: { s: TransferSnapshot; loading: boolean }) => useRefreshAfterCopies(s, loading, onSettled), {
      initialProps: { s: snap(first), loading: true },
    });
    hook.rerender({ s: snap(first), loading: false });
    return { ...hook, onSettled };
  }
  const scopesOf = (calls: RefreshScope[][]) => calls.map((scopes) => scopes.map((s) => `${s.accountContextId}/${s.bucket}/${s.prefix}`));

  it("refreshes the folders of copies that finished within 400 ms together, once", () => {
    const copy = (id: string, state: TransferView["state"], key: string) =>
      moveView(id, { direction: "Copy", state, destination: { accountContextId: "acc-1", bucket: "archive", key } });
    const r = refresher([copy("old", "Completed", "old/x")]);
    r.rerender({ s: snap([copy("old", "Completed", "old/x"), copy("c1", "Completed", "in/a")]), loading: false });
    act(() => vi.advanceTimersByTime(300));
    r.rerender({ s: snap([copy("old", "Completed", "old/x"), copy("c1", "Completed", "in/a"), copy("c2", "Completed", "in/b")]), loading: false });
    act(() => vi.advanceTimersByTime(399));
    expect(r.onSettled).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(scopesOf(r.onSettled.mock.calls.map((c) => c[0]))).toEqual([["acc-1/archive/in/", "acc-1/archive/"]]);
  });

  it("refreshes both sides of a completed move, only the destination of one that failed after the copy, and nothing for one that failed copying", () => {
    const r = refresher([]);
    r.rerender({
      s: snap([
        moveView("done", { state: "Completed", key: "src/a", destination: { accountContextId: "acc-2", bucket: "dst", key: "d/a" } }),
        moveView("kept", { state: "Failed", failedAt: "DeleteSource", key: "k/b", destination: { accountContextId: "acc-1", bucket: "dst2", key: "e/b" } }),
        moveView("nothing", { state: "Failed", failedAt: "Copy", key: "n/c", destination: { accountContextId: "acc-1", bucket: "dst3", key: "f/c" } }),
      ]),
      loading: false,
    });
    act(() => vi.advanceTimersByTime(400));
    expect(r.onSettled).toHaveBeenCalledTimes(1);
    expect(scopesOf(r.onSettled.mock.calls.map((c) => c[0]))[0].sort()).toEqual(
      ["acc-2/dst/d/", "acc-2/dst/", "acc-1/photos/src/", "acc-1/photos/", "acc-1/dst2/e/", "acc-1/dst2/"].sort(),
    );
  });

  it("lists folders of completed uploads again, once a second at most while uploads keep completing", () => {
    const up = (id: string, state: TransferView["state"] = "Completed") =>
      moveView(id, { direction: "Upload", state, bucket: "photos", key: `in/${id}`, destination: null, localPath: `/home/u/${id}` });
    const r = refresher([]);
    const done: TransferView[] = [up("failed", "Failed")];
    // One upload completes every 300 ms for three seconds.
    for (let i = 0; i < 10; i++) {
      done.push(up(`u${i}`));
      r.rerender({ s: snap([...done]), loading: false });
      act(() => vi.advanceTimersByTime(300));
    }
    act(() => vi.advanceTimersByTime(1000));
    const calls = scopesOf(r.onSettled.mock.calls.map((c) => c[0]));
    expect(calls.length).toBeGreaterThanOrEqual(3);
    expect(calls.length).toBeLessThanOrEqual(4);
    for (const scopes of calls) expect(scopes).toEqual(["acc-1/photos/in/", "acc-1/photos/"]);
  });
});
