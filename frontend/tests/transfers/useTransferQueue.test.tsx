// @vitest-environment happy-dom
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { installFakeBridge, type FakeBridge, type FakeChannel } from "../../src/ipc/fakeBridge";
import type { TransferEvent, TransferView } from "../../src/ipc/types";
import { useTransferQueue, type TransferQueue } from "../../src/transfers/useTransferQueue";
import { deferred, removeBridge } from "../dom/support";
import { view } from "./fixtures";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

interface QueueRig {
  bridge: FakeBridge;
  answer: ReturnType<typeof deferred<TransferView[]>>;
  channel(): FakeChannel;
  send(event: TransferEvent): void;
}

function rig(handlers: Record<string, () => unknown> = {}): QueueRig {
  const answer = deferred<TransferView[]>();
  let reference: unknown = null;
  let index = 0;
  const bridge = installFakeBridge({
    transfers_subscribe: (args) => {
      reference = args.onEvent;
      return answer.promise;
    },
    ...handlers,
  });
  const channel = () => bridge.channel(reference);
  return { bridge, answer, channel, send: (event) => channel().send(index++, event) };
}

// Rendered in strict mode as the window is, so effects run twice on mount.
async function mounted(_r: QueueRig) {
  const result = { current: null as unknown as TransferQueue };
  function Probe() {
    result.current = useTransferQueue();
    return null;
  }
  const { unmount } = render(
    <StrictMode>
      <Probe />
    </StrictMode>,
  );
  await act(async () => vi.advanceTimersByTime(0));
  return { result, unmount };
}

describe("useTransferQueue", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 100_000 });
  });

  it("subscribes exactly once, even when strict mode mounts it twice", async () => {
    const r = rig();
    await mounted(r);
    expect(r.bridge.calls.filter((c) => c.command === "transfers_subscribe")).toHaveLength(1);
  });

  it("applies events before the answer, lets the answer replace what it names, then publishes at once", async () => {
    const r = rig();
    const { result } = await mounted(r);
    expect(result.current.loading).toBe(true);
    act(() => {
      r.send({ event: "Added", transfer: view("early", { state: "Running" }) });
      r.send({ event: "Added", transfer: view("both", { state: "Queued" }) });
    });
    await act(async () => r.answer.resolve([view("both", { state: "Failed" }), view("listed")]));
    expect(result.current.loading).toBe(false);
    const snap = result.current.snapshot;
    expect(snap.active.map((x) => x.transferId)).toEqual(["early", "listed"]);
    expect(snap.attention.map((x) => x.transferId)).toEqual(["both"]);
  });

  it("publishes at most once per 100 ms, on the trailing edge", async () => {
    const r = rig();
    const { result } = await mounted(r);
    await act(async () => r.answer.resolve([view("t", { state: "Running", bytesTotal: 1000 })]));
    const progress = (n: number): TransferEvent => ({ event: "Progress", transferId: "t", bytesDone: n, bytesTotal: 1000, bytesPerSec: 1, etaSecs: 1 });
    act(() => r.send(progress(10)));
    expect(result.current.snapshot.aggregate.bytesDone).toBe(0);
    act(() => vi.advanceTimersByTime(50));
    act(() => r.send(progress(20)));
    act(() => vi.advanceTimersByTime(49));
    expect(result.current.snapshot.aggregate.bytesDone).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.snapshot.aggregate.bytesDone).toBe(20);
    // Quiet for longer than the interval: the next event is published at once.
    act(() => vi.advanceTimersByTime(500));
    act(() => r.send(progress(30)));
    expect(result.current.snapshot.aggregate.bytesDone).toBe(30);
  });

  it("ends Pausing… on time without any further event", async () => {
    const r = rig();
    const { result } = await mounted(r);
    await act(async () => r.answer.resolve([view("p", { state: "Running" })]));
    act(() => vi.advanceTimersByTime(200));
    act(() => r.send({ event: "StateChanged", transferId: "p", state: "Paused", error: null, failedAt: null, moveRefusal: null, verification: null }));
    expect(result.current.snapshot.active[0].pausing).toBe(true);
    act(() => vi.advanceTimersByTime(1199));
    expect(result.current.snapshot.active[0].pausing).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.snapshot.active[0].pausing).toBe(false);
  });

  it("shows a failed subscription as its error", async () => {
    const r = rig();
    const { result } = await mounted(r);
    await act(async () => r.answer.reject({ kind: "Internal", message: "The queue is unavailable." }));
    expect(result.current).toMatchObject({ loading: false, error: { message: "The queue is unavailable." } });
  });

  it("ignores events after it is gone", async () => {
    const r = rig();
    const { result, unmount } = await mounted(r);
    await act(async () => r.answer.resolve([]));
    unmount();
    r.send({ event: "Added", transfer: view("late") });
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current.snapshot.aggregate.totalCount).toBe(0);
  });
});

describe("useTransferQueue commands", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 100_000 });
  });

  it("sends each action with the transfer id, keeps a failure until a command succeeds", async () => {
    let fail = true;
    const refusal = { kind: "InvalidInput", field: "transferId", message: "That transfer is waiting for a decision. Answer the prompt or cancel it." };
    const r = rig({
      transfers_pause: () => (fail ? Promise.reject(refusal) : null),
      transfers_resume: () => null,
      transfers_cancel: () => null,
      transfers_retry: () => null,
      transfers_clear_finished: () => null,
    });
    const { result } = await mounted(r);
    await act(async () => result.current.act("pause", "t1"));
    expect(result.current.actionError).toEqual(refusal);
    fail = false;
    for (const a of ["resume", "cancel", "retry"] as const) await act(async () => result.current.act(a, "t1"));
    expect(result.current.actionError).toBeNull();
    await act(async () => result.current.clearFinished());
    expect(r.bridge.calls.slice(1).map((c) => [c.command, c.args.request ?? null])).toEqual([
      ["transfers_pause", { transferId: "t1" }],
      ["transfers_resume", { transferId: "t1" }],
      ["transfers_cancel", { transferId: "t1" }],
      ["transfers_retry", { transferId: "t1" }],
      ["transfers_clear_finished", null],
    ]);
  });

  const refusals: [string, Parameters<ReturnType<typeof useTransferQueue>["resolveConflict"]>[0], string | null][] = [
    ["Overwrite without its confirmation", { transferId: "t", decision: "Overwrite", applyToAll: false, overwriteConfirmed: false }, "overwriteConfirmed"],
    ["Overwrite to all with an empty set", { transferId: "t", decision: "Overwrite", applyToAll: true, transferIds: [], overwriteConfirmed: true }, "transferIds"],
    ["Overwrite to all without a set", { transferId: "t", decision: "Overwrite", applyToAll: true, overwriteConfirmed: true }, "transferIds"],
    ["a confirmed Overwrite of one", { transferId: "t", decision: "Overwrite", applyToAll: false, overwriteConfirmed: true }, null],
    ["Skip to all without a set", { transferId: "t", decision: "Skip", applyToAll: true, overwriteConfirmed: false }, null],
  ];
  it.each(refusals)("resolveConflict: %s", async (_name, request, field) => {
    const r = rig({ transfers_resolve_conflict: () => null });
    const { result } = await mounted(r);
    await act(async () => result.current.resolveConflict(request));
    const sent = r.bridge.calls.filter((c) => c.command === "transfers_resolve_conflict");
    if (field) {
      expect(sent).toHaveLength(0);
      expect(result.current.actionError).toMatchObject({ kind: "InvalidInput", field });
    } else {
      expect(sent.map((c) => c.args.request)).toEqual([request]);
      expect(result.current.actionError).toBeNull();
    }
  });
});
