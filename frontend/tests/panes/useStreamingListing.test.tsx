// @vitest-environment happy-dom
import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge, type FakeChannel } from "../../src/ipc/fakeBridge";
import type { ListingTarget } from "../../src/panes/navigation";
import { useObjectListing } from "../../src/panes/useStreamingListing";

const target: ListingTarget = { accountContextId: "acc", bucket: "b", prefix: "p/" };
const obj = (key: string) => ({ key, size: 1, lastModified: 1, etag: "", storageClass: "STANDARD" });

interface Started {
  channel: FakeChannel;
  prefix: string;
  answer(listingId: string): void;
  refuse(error: unknown): void;
}

let bridge: FakeBridge;
let started: Started[];

beforeEach(() => {
  vi.useFakeTimers();
  started = [];
  bridge = installFakeBridge({
    objects_list: (args, b) =>
      new Promise((ok, no) => {
        started.push({ channel: b.channel(args.onEvent), prefix: (args.request as { prefix: string }).prefix, answer: (listingId) => ok({ listingId }), refuse: no });
      }),
    objects_list_cancel: () => null,
  });
});
afterEach(() => {
  vi.useRealTimers();
});

const cancels = () => bridge.calls.filter((c) => c.command === "objects_list_cancel").map((c) => (c.args.request as { listingId: string }).listingId);
const flushPromises = () => act(async () => {});
const pageEvent = (listingId: string, keys: string[], account = "acc") => ({ event: "Page", listingId, accountContextId: account, seq: 1, prefixes: [], objects: keys.map(obj) });

describe("useStreamingListing", () => {
  it("sends the listing request with the delimiter and page size", async () => {
    renderHook(() => useObjectListing(target));
    await flushPromises();
    expect(bridge.calls[0].args.request).toEqual({ accountContextId: "acc", bucket: "b", prefix: "p/", delimiter: "/", pageSize: 1000 });
  });

  it("merges pages that arrive within 80 ms into one append, and Done flushes at once", async () => {
    const renders: number[] = [];
    const { result } = renderHook(() => {
      const value = useObjectListing(target);
      renders.push(value.listing.pages);
      return value;
    });
    await flushPromises();
    started[0].answer("L1");
    await flushPromises();
    expect(result.current.listing.status).toBe("loading");
    act(() => {
      started[0].channel.send(0, pageEvent("L1", ["p/a"]));
      started[0].channel.send(1, pageEvent("L1", ["p/b"]));
      started[0].channel.send(2, pageEvent("L1", ["p/c"]));
    });
    act(() => vi.advanceTimersByTime(79));
    expect(result.current.listing.pages).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.listing).toMatchObject({ status: "streaming", pages: 3 });
    expect(result.current.listing.rows.map((r) => r.name)).toEqual(["a", "b", "c"]);
    expect(renders).not.toContain(1);
    expect(renders).not.toContain(2);

    act(() => {
      started[0].channel.send(3, pageEvent("L1", ["p/d"]));
      started[0].channel.send(4, { event: "Done", listingId: "L1", accountContextId: "acc" });
    });
    expect(result.current.listing).toMatchObject({ status: "complete", pages: 4 });
    expect(result.current.listing.rows).toHaveLength(4);
  });

  it("ignores events of another account or another listing", async () => {
    const { result } = renderHook(() => useObjectListing(target));
    await flushPromises();
    started[0].answer("L1");
    await flushPromises();
    act(() => {
      started[0].channel.send(0, pageEvent("L1", ["p/x"], "other"));
      started[0].channel.send(1, pageEvent("L9", ["p/y"]));
      started[0].channel.send(2, pageEvent("L1", ["p/z"]));
    });
    act(() => vi.advanceTimersByTime(80));
    expect(result.current.listing.rows.map((r) => r.key)).toEqual(["p/z"]);
  });

  it("takes events that come before the reply names the listing", async () => {
    const { result } = renderHook(() => useObjectListing(target));
    await flushPromises();
    act(() => {
      started[0].channel.send(0, pageEvent("L1", ["p/early"]));
      started[0].channel.send(1, { event: "Done", listingId: "L1", accountContextId: "acc" });
    });
    expect(result.current.listing).toMatchObject({ status: "complete", pages: 1 });
  });

  it.each([
    ["Cancelled", "cancelled", null],
    ["AccessDenied", "error", "AccessDenied"],
  ])("a Failed event with %s ends as %s", async (kind, status, errorKind) => {
    const { result } = renderHook(() => useObjectListing(target));
    await flushPromises();
    act(() => {
      started[0].channel.send(0, pageEvent("L1", ["p/a"]));
      started[0].channel.send(1, { event: "Failed", listingId: "L1", accountContextId: "acc", error: { kind, message: "m" } });
    });
    expect(result.current.listing.status).toBe(status);
    expect(result.current.listing.error?.kind ?? null).toBe(errorKind);
    expect(result.current.listing.rows).toHaveLength(1);
  });

  it("a new folder before the start answers cancels the old listing as soon as its id arrives", async () => {
    const { result, rerender } = renderHook(({ t }) => useObjectListing(t), { initialProps: { t: target } });
    await flushPromises();
    rerender({ t: { ...target, prefix: "q/" } });
    await flushPromises();
    expect(cancels()).toEqual([]);
    act(() => started[0].channel.send(0, pageEvent("L1", ["p/late"])));
    started[0].answer("L1");
    await flushPromises();
    expect(cancels()).toEqual(["L1"]);
    started[1].answer("L2");
    await flushPromises();
    act(() => vi.advanceTimersByTime(100));
    expect(result.current.listing.rows).toEqual([]);
    expect(result.current.listing.target).toEqual({ ...target, prefix: "q/" });
  });

  it("a reload and an unmount cancel the running listing", async () => {
    const { result, unmount } = renderHook(() => useObjectListing(target));
    await flushPromises();
    started[0].answer("L1");
    await flushPromises();
    act(() => result.current.reload());
    await flushPromises();
    expect(cancels()).toEqual(["L1"]);
    started[1].answer("L2");
    await flushPromises();
    unmount();
    expect(cancels()).toEqual(["L1", "L2"]);
  });

  it("a refused start is an error and leaves no channel registered", async () => {
    const { result } = renderHook(() => useObjectListing(target));
    await flushPromises();
    started[0].refuse({ kind: "ExpiredToken", message: "Expired." });
    await flushPromises();
    expect(result.current.listing).toMatchObject({ status: "error", error: { kind: "ExpiredToken" } });
    expect(bridge.registeredChannels).toBe(0);
  });

  it("is idle without a target or while disabled", async () => {
    const { result, rerender } = renderHook(({ on }) => useObjectListing(target, on), { initialProps: { on: false } });
    await flushPromises();
    expect(result.current.listing.status).toBe("idle");
    expect(started).toHaveLength(0);
    rerender({ on: true });
    await flushPromises();
    expect(started).toHaveLength(1);
  });
});
