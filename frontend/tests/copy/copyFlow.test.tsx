// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { copyStart, placeLabel, selectionUnderPrefix } from "../../src/copy/copySelection";
import { useCopyMoveFlow, type CopyAsk } from "../../src/copy/useCopyMoveFlow";
import { installFakeBridge } from "../../src/ipc/fakeBridge";
import type { CopyPlan } from "../../src/ipc/types";
import { deferred, removeBridge } from "../dom/support";

afterEach(() => {
  cleanup();
  removeBridge();
});

const ask = (operation: "Copy" | "Move" = "Copy"): CopyAsk => ({
  operation,
  sourcePaneId: "a",
  destinationPaneId: "b",
  sourceScope: "acc-1/photos/",
  sourceLabel: "photos (bucket root) \u00B7 Work",
  destinationLabel: "archive (bucket root) \u00B7 Work",
  pickedCount: 2,
  request: {
    operation,
    source: { accountContextId: "acc-1", bucket: "photos", basePrefix: "", keys: ["a.jpg"], prefixes: ["dir/"] },
    destination: { accountContextId: "acc-1", bucket: "archive", keyPrefix: "" },
  },
});

const plan = (over: Partial<CopyPlan> = {}): CopyPlan => ({
  copyPlanId: "cpl-1",
  operation: "Copy",
  route: "ServerSide",
  needsConfirmation: false,
  objectCount: 1234,
  totalBytes: 5000,
  existingAtDestination: 0,
  unavailableCount: 0,
  sampleKeys: ["a.jpg"],
  ...over,
});

function flowRig(planAnswers: Promise<CopyPlan>[], enqueue: () => unknown = () => []) {
  const bridge = installFakeBridge({
    transfers_plan_copy: () => planAnswers.shift() ?? Promise.reject("no plan"),
    transfers_enqueue_copy: enqueue,
  });
  const onError = vi.fn();
  const onNote = vi.fn();
  const onEnqueued = vi.fn();
  const hook = renderHook(() => useCopyMoveFlow(onError, onNote, onEnqueued));
  const sent = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args.request);
  return { ...hook, bridge, onError, onNote, onEnqueued, sent };
}

describe("useCopyMoveFlow", () => {
  const routes: [string, Partial<CopyPlan>, "Copy" | "Move", boolean][] = [
    ["a plain server-side copy is queued without asking", {}, "Copy", false],
    ["a copy through this computer asks", { route: "ViaThisComputer" }, "Copy", true],
    ["a copy the core wants confirmed asks", { needsConfirmation: true }, "Copy", true],
    ["a move always asks", { operation: "Move" }, "Move", true],
  ];
  it.each(routes)("%s", async (_name, over, operation, asks) => {
    const r = flowRig([Promise.resolve(plan(over))]);
    await act(async () => r.result.current.begin(ask(operation)));
    if (asks) {
      expect(r.result.current.flow).toMatchObject({ kind: "confirming", policy: "Ask", submitting: false });
      expect(r.sent("transfers_enqueue_copy")).toEqual([]);
    } else {
      expect(r.result.current.flow.kind).toBe("idle");
      expect(r.sent("transfers_enqueue_copy")).toEqual([{ copyPlanId: "cpl-1", onConflict: "Ask", overwriteConfirmed: false, moveConfirmed: false }]);
      expect(r.onNote).toHaveBeenCalledWith(`Copying ${(1234).toLocaleString()} objects to archive (bucket root) \u00B7 Work.`, expect.anything());
      expect(r.onEnqueued).toHaveBeenCalledTimes(1);
    }
  });

  it("confirms a move with the chosen policy and the move confirmation", async () => {
    const r = flowRig([Promise.resolve(plan({ operation: "Move", existingAtDestination: 1, objectCount: 1 }))]);
    await act(async () => r.result.current.begin(ask("Move")));
    act(() => r.result.current.setPolicy("Rename"));
    await act(async () => r.result.current.confirm());
    expect(r.sent("transfers_enqueue_copy")).toEqual([{ copyPlanId: "cpl-1", onConflict: "Rename", overwriteConfirmed: false, moveConfirmed: true }]);
    expect(r.onNote).toHaveBeenCalledWith("Moving 1 object to archive (bucket root) \u00B7 Work.", expect.anything());
  });

  it("refuses Overwrite without its confirmation and keeps the dialog", async () => {
    const r = flowRig([Promise.resolve(plan({ needsConfirmation: true, existingAtDestination: 3 }))]);
    await act(async () => r.result.current.begin(ask()));
    act(() => r.result.current.setPolicy("Overwrite"));
    await act(async () => r.result.current.confirm(false));
    expect(r.sent("transfers_enqueue_copy")).toEqual([]);
    expect(r.onError).toHaveBeenCalledWith(expect.objectContaining({ kind: "InvalidInput", field: "overwriteConfirmed" }), expect.anything());
    expect(r.result.current.flow).toMatchObject({ kind: "confirming", policy: "Overwrite" });
    await act(async () => r.result.current.confirm(true));
    expect(r.sent("transfers_enqueue_copy")).toEqual([{ copyPlanId: "cpl-1", onConflict: "Overwrite", overwriteConfirmed: true, moveConfirmed: false }]);
  });

  it("ignores the plan of a flow that was closed, and plans the next one afresh", async () => {
    const first = deferred<CopyPlan>();
    const second = deferred<CopyPlan>();
    const r = flowRig([first.promise, second.promise]);
    act(() => r.result.current.begin(ask()));
    act(() => r.result.current.close());
    act(() => r.result.current.begin(ask("Move")));
    await act(async () => first.resolve(plan({ copyPlanId: "stale" })));
    expect(r.result.current.flow.kind).toBe("planning");
    await act(async () => second.resolve(plan({ copyPlanId: "fresh", operation: "Move" })));
    expect(r.result.current.flow).toMatchObject({ kind: "confirming", plan: { copyPlanId: "fresh" } });
    expect(r.sent("transfers_enqueue_copy")).toEqual([]);
  });

  it("drops a pending plan when its pane moves on, and ignores the plan's late answer", async () => {
    const late = deferred<CopyPlan>();
    const r = flowRig([late.promise, Promise.resolve(plan({ operation: "Move" }))]);
    act(() => r.result.current.begin(ask()));
    act(() => r.result.current.dropPending());
    expect(r.result.current.flow.kind).toBe("idle");
    await act(async () => late.resolve(plan()));
    expect(r.result.current.flow.kind).toBe("idle");
    expect(r.sent("transfers_enqueue_copy")).toEqual([]);
    expect(r.onNote).not.toHaveBeenCalled();
    // A confirmation that waits is dropped too.
    await act(async () => r.result.current.begin(ask("Move")));
    expect(r.result.current.flow.kind).toBe("confirming");
    act(() => r.result.current.dropPending());
    expect(r.result.current.flow.kind).toBe("idle");
  });

  it("ignores the answer of a queue request once the dialog was closed", async () => {
    const queued = deferred<unknown>();
    const r = flowRig([Promise.resolve(plan({ needsConfirmation: true }))], () => queued.promise);
    await act(async () => r.result.current.begin(ask()));
    act(() => r.result.current.confirm());
    expect(r.result.current.flow).toMatchObject({ submitting: true });
    // Neither the policy nor a second confirmation changes a request in flight.
    act(() => r.result.current.setPolicy("Skip"));
    act(() => r.result.current.confirm());
    act(() => r.result.current.dropPending());
    expect(r.result.current.flow).toMatchObject({ kind: "confirming", policy: "Ask", submitting: true });
    act(() => r.result.current.close());
    await act(async () => queued.resolve([]));
    expect(r.onNote).not.toHaveBeenCalled();
    expect(r.onEnqueued).not.toHaveBeenCalled();
    expect(r.sent("transfers_enqueue_copy")).toHaveLength(1);
  });

  it("tells a second start to finish the first, and sends nothing for it", async () => {
    const r = flowRig([deferred<CopyPlan>().promise]);
    act(() => r.result.current.begin(ask("Move")));
    act(() => r.result.current.begin(ask("Copy")));
    expect(r.onNote).toHaveBeenCalledWith("Finish the move you have already started \u2014 it is waiting for you to confirm it.", expect.anything());
    expect(r.sent("transfers_plan_copy")).toHaveLength(1);
  });

  it("reports failed plans and failed queue requests and goes idle", async () => {
    const refusal = { kind: "InvalidInput", field: "copyPlanId", message: "This copy plan is no longer valid. Review the selection and try again." };
    const r = flowRig([Promise.reject({ kind: "InvalidInput", message: "Nothing was selected to copy." }), Promise.resolve(plan())], () => Promise.reject(refusal));
    await act(async () => r.result.current.begin(ask()));
    expect(r.result.current.flow.kind).toBe("idle");
    await act(async () => r.result.current.begin(ask()));
    expect(r.result.current.flow.kind).toBe("idle");
    expect(r.onError.mock.calls.map((c) => c[0].message)).toEqual(["Nothing was selected to copy.", refusal.message]);
  });
});

describe("copy selections", () => {
  const rows = [
    { kind: "prefix", key: "dir/" },
    { kind: "object", key: "dir/sub/" },
    { kind: "prefix", key: "dir/sub/" },
    { kind: "object", key: "dir/a.txt" },
    { kind: "deleted", key: "dir/gone.txt" },
    { kind: "object", key: "other/b.txt" },
  ];
  it("takes the copyable rows under the pane's prefix, never the prefix itself", () => {
    expect(selectionUnderPrefix(rows, "dir/")).toEqual({ keys: ["dir/sub/", "dir/a.txt"], prefixes: ["dir/sub/"] });
  });

  it("labels the bucket root and a folder", () => {
    expect(placeLabel({ accountContextId: "a", bucket: "photos", prefix: "" }, "Work")).toBe("photos (bucket root) \u00B7 Work");
    expect(placeLabel({ accountContextId: "a", bucket: "photos", prefix: "2024/" }, "Work")).toBe("photos/2024/ \u00B7 Work");
  });

  const a = { paneId: "a", target: { accountContextId: "acc-1", bucket: "photos", prefix: "dir/" }, accountLabel: "Work" };
  const b = { paneId: "b", target: { accountContextId: "acc-2", bucket: "archive", prefix: "in/" }, accountLabel: "Home" };
  it("builds the plan request, with a drop's folder as the destination", () => {
    const start = copyStart({ operation: "Move", source: a, destination: b, selection: { keys: ["dir/a"], prefixes: [] }, pickedCount: 1, reason: null, destinationPrefix: "in/deep/" });
    expect(start).toMatchObject({
      kind: "ask",
      ask: {
        sourceScope: "acc-1/photos/dir/",
        destinationLabel: "archive/in/deep/ \u00B7 Home",
        request: {
          operation: "Move",
          source: { accountContextId: "acc-1", bucket: "photos", basePrefix: "dir/", keys: ["dir/a"], prefixes: [] },
          destination: { accountContextId: "acc-2", bucket: "archive", keyPrefix: "in/deep/" },
        },
      },
    });
  });

  it("gives the reason, or asks for a selection, before anything is planned", () => {
    const empty = { keys: [], prefixes: [] };
    expect(copyStart({ operation: "Copy", source: a, destination: b, selection: empty, pickedCount: 0, reason: "why" })).toEqual({ kind: "note", text: "why" });
    expect(copyStart({ operation: "Move", source: a, destination: b, selection: empty, pickedCount: 1, reason: null })).toEqual({
      kind: "note",
      text: "Select an object or a folder to move first.",
    });
    expect(copyStart({ operation: "Copy", source: a, destination: { ...b, accountLabel: null }, selection: { keys: ["k"], prefixes: [] }, pickedCount: 1, reason: null }).kind).toBe("none");
  });
});
