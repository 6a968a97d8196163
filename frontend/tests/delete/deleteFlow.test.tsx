// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { useDeleteFlow, type DeleteFlowState, type DeleteScope } from "../../src/delete/useDeleteFlow";
import { installFakeBridge, type FakeBridge, type FakeChannel } from "../../src/ipc/fakeBridge";
import type { DeleteEvent, DeletePlan } from "../../src/ipc/types";
import { deferred, removeBridge } from "../dom/support";

afterEach(() => {
  cleanup();
  removeBridge();
});

const flowScope: DeleteScope = { accountContextId: "acct-1", bucket: "photos", prefix: "2025/" };
const flowSelection = { mode: "Current" as const, keys: ["2025/a.jpg"], prefixes: ["2025/old/"] };

function flowPlan(over: Partial<DeletePlan> = {}): DeletePlan {
  return {
    deletePlanId: "plan-1",
    mode: "Current",
    versioning: "Unversioned",
    recoverable: false,
    objectCount: 3,
    totalBytes: 30,
    sampleKeys: ["2025/a.jpg"],
    prefixes: ["2025/old/"],
    confirmationPhrase: "old",
    ...over,
  };
}

const ev = {
  progress: (deleted: number, failed: number, over: Partial<DeleteEvent> = {}) =>
    ({ event: "Progress", deleteId: "del-1", accountContextId: "acct-1", bucket: "photos", deleted, failed, total: 3, ...over }) as DeleteEvent,
  done: (deleted: number, failures: number, over: Partial<DeleteEvent> = {}) =>
    ({ event: "Done", deleteId: "del-1", accountContextId: "acct-1", bucket: "photos", deleted, failures: failureList(failures), ...over }) as DeleteEvent,
  failed: (deleted: number, failures: number, kind: string) =>
    ({
      event: "Failed",
      deleteId: "del-1",
      accountContextId: "acct-1",
      bucket: "photos",
      deleted,
      failures: failureList(failures),
      error: { kind, message: `${kind} happened.` },
    }) as DeleteEvent,
};

function failureList(n: number) {
  return Array.from({ length: n }, (_, i) => ({ key: `2025/old/${i}`, versionId: null, reason: "AccessDenied" as const, message: "" }));
}

/** A flow on a fake bridge whose plan and execute answers the test releases by hand. */
function setUp() {
  const planAnswer = deferred<DeletePlan>();
  const executeAnswer = deferred<{ deleteId: string }>();
  let channel: FakeChannel | null = null;
  let sent = 0;
  const bridge: FakeBridge = installFakeBridge({
    objects_delete_plan: () => planAnswer.promise,
    objects_delete_execute: (args, b) => {
      channel = b.channel(args.onEvent);
      return executeAnswer.promise;
    },
    objects_delete_cancel: () => Promise.reject({ kind: "Internal", message: "gone" }),
  });
  const onError = vi.fn();
  const onNote = vi.fn();
  const onFinished = vi.fn();
  const seen: DeleteFlowState["kind"][] = [];
  const hook = renderHook(() => {
    const flow = useDeleteFlow({ onError, onNote, onFinished });
    seen.push(flow.flow.kind);
    return flow;
  });
  const send = async (event: DeleteEvent) => {
    await act(async () => channel?.send(sent++, event));
  };
  const toConfirming = async (plan = flowPlan()) => {
    act(() => hook.result.current.begin(flowScope, flowSelection));
    await act(async () => planAnswer.resolve(plan));
  };
  const toSubmitting = async (plan?: DeletePlan, typed = "old") => {
    await toConfirming(plan);
    act(() => hook.result.current.setTyped(typed));
    await act(async () => hook.result.current.confirm());
  };
  return { bridge, hook, planAnswer, executeAnswer, send, onError, onNote, onFinished, seen, toConfirming, toSubmitting };
}

const calls = (bridge: FakeBridge, command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args.request);

describe("useDeleteFlow", () => {
  it("plans the selection of the scope, then confirms with the typed phrase on a channel", async () => {
    const t = setUp();
    await t.toSubmitting();
    expect(calls(t.bridge, "objects_delete_plan")).toEqual([{ accountContextId: "acct-1", bucket: "photos", selection: flowSelection }]);
    expect(calls(t.bridge, "objects_delete_execute")).toEqual([{ deletePlanId: "plan-1", confirmation: "old" }]);
    expect(t.hook.result.current).toMatchObject({ busy: true, locked: true, dialogOpen: true, flow: { kind: "confirming", submitting: true } });
  });

  it("sends no confirmation text when the plan asks for no phrase", async () => {
    const t = setUp();
    await t.toSubmitting(flowPlan({ confirmationPhrase: null }), "whatever was typed");
    expect(calls(t.bridge, "objects_delete_execute")).toEqual([{ deletePlanId: "plan-1", confirmation: null }]);
  });

  it("asks nothing typed of a restore and answers the core's phrase itself, but not of versions", async () => {
    const cases = [
      { intent: { kind: "versions", versions: 0, markers: 3 } as const, typed: "", sent: "permanently delete" },
      { intent: { kind: "versions", versions: 2, markers: 1 } as const, typed: "typed", sent: "typed" },
    ];
    for (const c of cases) {
      const t = setUp();
      act(() => t.hook.result.current.begin(flowScope, { kind: "Versions", versions: [] } as never, c.intent));
      await act(async () => t.planAnswer.resolve(flowPlan({ mode: "Versions", objectCount: 3, prefixes: [], confirmationPhrase: "permanently delete" })));
      act(() => t.hook.result.current.setTyped(c.typed));
      await act(async () => t.hook.result.current.confirm());
      expect(calls(t.bridge, "objects_delete_execute")).toEqual([{ deletePlanId: "plan-1", confirmation: c.sent }]);
      t.hook.unmount();
    }
  });

  it("does not confirm a plan of nothing", async () => {
    const t = setUp();
    await t.toConfirming(flowPlan({ objectCount: 0, confirmationPhrase: null }));
    await act(async () => t.hook.result.current.confirm());
    expect(calls(t.bridge, "objects_delete_execute")).toEqual([]);
  });

  it("ends at once when the end came before the reply, without a running state", async () => {
    const t = setUp();
    await t.toSubmitting();
    await t.send(ev.progress(2, 0));
    await t.send(ev.done(3, 0));
    expect(t.hook.result.current.flow.kind).toBe("confirming");
    await act(async () => t.executeAnswer.resolve({ deleteId: "del-1" }));
    expect(t.hook.result.current.flow).toEqual({ kind: "idle" });
    expect(t.seen).not.toContain("running");
    expect(t.onNote).toHaveBeenCalledWith("Deleted 3 objects.");
    expect(t.onFinished).toHaveBeenCalledWith(flowScope);
  });

  it("runs with the progress that came before the reply, then takes later progress", async () => {
    const t = setUp();
    await t.toSubmitting();
    await t.send(ev.progress(1, 1));
    await act(async () => t.executeAnswer.resolve({ deleteId: "del-1" }));
    expect(t.hook.result.current.flow).toMatchObject({ kind: "running", deleteId: "del-1", deleted: 1, failed: 1, total: 3, cancelling: false });
    await t.send(ev.progress(2, 1));
    expect(t.hook.result.current.flow).toMatchObject({ kind: "running", deleted: 2, failed: 1 });
  });

  it("runs from nothing counted, out of the plan's objects, when no progress came first", async () => {
    const t = setUp();
    await t.toSubmitting(flowPlan({ objectCount: 7 }));
    await act(async () => t.executeAnswer.resolve({ deleteId: "del-1" }));
    expect(t.hook.result.current.flow).toMatchObject({ kind: "running", deleted: 0, failed: 0, total: 7 });
  });

  it("ignores events of another account, bucket or delete", async () => {
    const t = setUp();
    await t.toSubmitting();
    await t.send(ev.done(3, 0, { bucket: "other" }));
    await t.send(ev.done(3, 0, { accountContextId: "acct-2" }));
    await act(async () => t.executeAnswer.resolve({ deleteId: "del-1" }));
    expect(t.hook.result.current.flow.kind).toBe("running");
    await t.send(ev.done(3, 0, { deleteId: "del-2" }));
    await t.send(ev.progress(3, 0, { deleteId: "del-2" }));
    expect(t.hook.result.current.flow).toMatchObject({ kind: "running", deleted: 0 });
    await t.send(ev.done(3, 0));
    expect(t.hook.result.current.flow.kind).toBe("idle");
  });

  // How a delete ends: the state it leaves, its note and whether its error is reported.
  const ends: [string, DeleteEvent, DeleteFlowState["kind"], string | undefined, string | null, string | null][] = [
    ["done without failures", ev.done(3, 0), "idle", undefined, "Deleted 3 objects.", null],
    ["done with failures", ev.done(1, 2), "finished", "done", null, null],
    ["cancelled without failures", ev.failed(2, 0, "Cancelled"), "idle", undefined, "Delete cancelled \u2014 2 objects deleted.", null],
    ["cancelled with failures", ev.failed(1, 1, "Cancelled"), "finished", "cancelled", null, null],
    ["failed without failures", ev.failed(1, 0, "Network"), "idle", undefined, null, "Network"],
    ["failed with failures", ev.failed(0, 2, "AccessDenied"), "finished", "failed", null, "AccessDenied"],
  ];
  it.each(ends)("a delete %s", async (_name, end, kind, outcome, noteText, errorKind) => {
    const t = setUp();
    await t.toSubmitting();
    await act(async () => t.executeAnswer.resolve({ deleteId: "del-1" }));
    await t.send(end);
    const flow = t.hook.result.current.flow;
    expect(flow.kind).toBe(kind);
    if (flow.kind === "finished") {
      expect(flow.outcome).toBe(outcome);
      expect(flow.failures).toHaveLength((end as { failures: unknown[] }).failures.length);
    }
    if (noteText === null) expect(t.onNote).not.toHaveBeenCalled();
    else expect(t.onNote).toHaveBeenCalledWith(noteText);
    if (errorKind === null) expect(t.onError).not.toHaveBeenCalled();
    else expect(t.onError).toHaveBeenCalledWith(expect.objectContaining({ kind: errorKind }), flowScope);
    expect(t.onFinished).toHaveBeenCalledTimes(1);
  });

  it("keeps the dialog with the core's message when the phrase is refused, and typing clears it", async () => {
    const t = setUp();
    await t.toSubmitting();
    await act(async () => t.executeAnswer.reject({ kind: "InvalidInput", field: "confirmation", message: 'Type "old" to confirm this delete.' }));
    expect(t.hook.result.current.flow).toMatchObject({ kind: "confirming", submitting: false, rejected: 'Type "old" to confirm this delete.' });
    expect(t.hook.result.current.locked).toBe(false);
    act(() => t.hook.result.current.setTyped("ol"));
    expect(t.hook.result.current.flow).toMatchObject({ typed: "ol", rejected: null });
    expect(t.onError).not.toHaveBeenCalled();
  });

  it.each([
    ["another field", { kind: "InvalidInput", field: "deletePlanId", message: "The plan has expired." }],
    ["another kind", { kind: "Network", message: "No connection." }],
  ])("reports a refused execute on %s and goes idle", async (_name, refusal) => {
    const t = setUp();
    await t.toSubmitting();
    await act(async () => t.executeAnswer.reject(refusal));
    expect(t.hook.result.current.flow.kind).toBe("idle");
    expect(t.onError).toHaveBeenCalledWith(refusal, flowScope);
  });

  it("reports a failed plan and goes idle", async () => {
    const t = setUp();
    act(() => t.hook.result.current.begin(flowScope, flowSelection));
    await act(async () => t.planAnswer.reject({ kind: "AccessDenied", message: "No." }));
    expect(t.hook.result.current.flow.kind).toBe("idle");
    expect(t.onError).toHaveBeenCalledWith({ kind: "AccessDenied", message: "No." }, flowScope);
  });

  it("drops a plan that answers after the dialog was closed", async () => {
    const t = setUp();
    act(() => t.hook.result.current.begin(flowScope, flowSelection));
    act(() => t.hook.result.current.close());
    await act(async () => t.planAnswer.resolve(flowPlan()));
    expect(t.hook.result.current.flow.kind).toBe("idle");
  });

  it("drops the first plan's answer when a second delete began before it", async () => {
    const first = deferred<DeletePlan>();
    const second = deferred<DeletePlan>();
    const answers = [first, second];
    installFakeBridge({ objects_delete_plan: () => answers.shift()!.promise });
    const { result } = renderHook(() => useDeleteFlow({ onError: vi.fn(), onNote: vi.fn(), onFinished: vi.fn() }));
    act(() => result.current.begin(flowScope, flowSelection));
    act(() => result.current.begin({ ...flowScope, prefix: "" }, flowSelection));
    await act(async () => second.resolve(flowPlan({ deletePlanId: "plan-2" })));
    await act(async () => first.resolve(flowPlan({ deletePlanId: "plan-1" })));
    expect(result.current.flow).toMatchObject({ kind: "confirming", plan: { deletePlanId: "plan-2" }, scope: { prefix: "" } });
  });

  it("cannot be closed, dropped or begun again while the confirmation is sent or the delete runs", async () => {
    const t = setUp();
    await t.toSubmitting();
    act(() => t.hook.result.current.close());
    act(() => t.hook.result.current.dropPending());
    act(() => t.hook.result.current.begin(flowScope, flowSelection));
    expect(t.hook.result.current.flow).toMatchObject({ kind: "confirming", submitting: true });
    await act(async () => t.executeAnswer.resolve({ deleteId: "del-1" }));
    act(() => t.hook.result.current.close());
    act(() => t.hook.result.current.begin(flowScope, flowSelection));
    expect(t.hook.result.current.flow.kind).toBe("running");
    expect(calls(t.bridge, "objects_delete_plan")).toHaveLength(1);
  });

  it("cancels once, and a cancel the core refuses changes nothing more", async () => {
    const t = setUp();
    await t.toSubmitting();
    await act(async () => t.executeAnswer.resolve({ deleteId: "del-1" }));
    await act(async () => t.hook.result.current.cancel());
    await act(async () => t.hook.result.current.cancel());
    expect(calls(t.bridge, "objects_delete_cancel")).toEqual([{ deleteId: "del-1" }]);
    expect(t.hook.result.current.flow).toMatchObject({ kind: "running", cancelling: true });
    await t.send(ev.failed(1, 0, "Cancelled"));
    expect(t.hook.result.current.flow.kind).toBe("idle");
    expect(t.onError).not.toHaveBeenCalled();
  });

  it("drops a pending plan or confirmation, but not a result", async () => {
    const t = setUp();
    await t.toConfirming();
    act(() => t.hook.result.current.dropPending());
    expect(t.hook.result.current.flow.kind).toBe("idle");
    await t.toSubmitting();
    await act(async () => t.executeAnswer.resolve({ deleteId: "del-1" }));
    await t.send(ev.done(1, 2));
    act(() => t.hook.result.current.dropPending());
    expect(t.hook.result.current.flow.kind).toBe("finished");
    act(() => t.hook.result.current.close());
    expect(t.hook.result.current.flow.kind).toBe("idle");
  });
});
