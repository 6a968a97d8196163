// @vitest-environment happy-dom
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { installFakeBridge } from "../../src/ipc/fakeBridge";
import type { SyncEvent, SyncJob, SyncJobStatus } from "../../src/ipc/types";
import type { SyncHub } from "../../src/sync/syncHub";
import { useSyncChannel } from "../../src/sync/useSyncChannel";
import { useSyncJobs, type SyncJobs } from "../../src/sync/useSyncJobs";
import { deferred, removeBridge } from "../dom/support";
import { job, status } from "./fixtures";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

function rig(list: SyncJob[]) {
  const answer = deferred<SyncJobStatus[]>();
  let reference: unknown = null;
  let index = 0;
  const bridge = installFakeBridge({
    sync_subscribe: (args) => {
      reference = args.onEvent;
      return answer.promise;
    },
    sync_jobs_list: () => list,
  });
  const send = (event: SyncEvent) => bridge.channel(reference).send(index++, event);
  return { bridge, answer, send };
}

function mount(showJobs: () => boolean) {
  const seen = { hub: null as SyncHub | null, jobs: null as SyncJobs | null, renders: 0 };
  function Jobs({ hub }: { hub: SyncHub }) {
    seen.jobs = useSyncJobs(hub);
    seen.renders++;
    return null;
  }
  function Shell() {
    const hub = useSyncChannel();
    seen.hub = hub;
    return showJobs() ? <Jobs hub={hub} /> : null;
  }
  const view = render(
    <StrictMode>
      <Shell />
    </StrictMode>,
  );
  return { seen, rerender: () => view.rerender(<StrictMode><Shell /></StrictMode>) };
}

const flush = () => act(async () => vi.advanceTimersByTime(0));

describe("the window's sync subscription", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 100_000 });
  });

  it("subscribes once for the window, however often the view comes and goes", async () => {
    const r = rig([job("j1")]);
    let shown = true;
    const { rerender } = mount(() => shown);
    await flush();
    for (let i = 0; i < 20; i++) {
      shown = !shown;
      rerender();
      await flush();
    }
    expect(r.bridge.calls.filter((c) => c.command === "sync_subscribe")).toHaveLength(1);
    expect(r.bridge.registeredChannels).toBe(1);
  });

  it("keeps a status that came by event over the subscription's older answer", async () => {
    const r = rig([job("j1"), job("j2")]);
    const { seen } = mount(() => true);
    await flush();
    r.send({ event: "StatusChanged", jobId: "j1", status: status("j1", { state: "Transferring", pending: 4 }) });
    await act(async () => r.answer.resolve([status("j1", { state: "Idle" }), status("j2", { state: "Waiting", waitingReason: "Backoff" })]));
    await act(async () => vi.advanceTimersByTime(100));
    expect(seen.jobs!.jobs.map((j) => [j.jobId, j.status.state])).toEqual([
      ["j1", "Transferring"],
      ["j2", "Waiting"],
    ]);
    // After the answer, every event is newer.
    r.send({ event: "StatusChanged", jobId: "j1", status: status("j1", { state: "Idle" }) });
    await act(async () => vi.advanceTimersByTime(100));
    expect(seen.jobs!.jobs[0].status.state).toBe("Idle");
  });

  it("renders a burst of status events once per 100 ms, ending with the last", async () => {
    const r = rig([job("j1")]);
    const { seen } = mount(() => true);
    await flush();
    await act(async () => r.answer.resolve([]));
    await flush();
    await act(async () => vi.advanceTimersByTime(200));
    const before = seen.renders;
    await act(async () => {
      for (let n = 1; n <= 30; n++) r.send({ event: "StatusChanged", jobId: "j1", status: status("j1", { pending: n }) });
    });
    // The first renders at once (the window had passed); the rest wait for the window's end.
    expect(seen.jobs!.jobs[0].status.pending).toBe(1);
    await act(async () => vi.advanceTimersByTime(99));
    expect(seen.jobs!.jobs[0].status.pending).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(seen.jobs!.jobs[0].status.pending).toBe(30);
    // Strict mode renders each state twice: two states, four renders.
    expect(seen.renders - before).toBeLessThanOrEqual(4);
  });

  it("reports a refused subscription as the view's action error, and the list still loads", async () => {
    const r = rig([job("j1")]);
    const { seen } = mount(() => true);
    await flush();
    await act(async () => r.answer.reject({ kind: "Internal", message: "no channel" }));
    await flush();
    expect(seen.jobs!.actionError?.message).toBe("no channel");
    expect(seen.jobs!.jobs.map((j) => j.jobId)).toEqual(["j1"]);
  });
});
