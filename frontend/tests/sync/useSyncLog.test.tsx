// @vitest-environment happy-dom
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../../src/ipc/fakeBridge";
import type { SyncLogEntry } from "../../src/ipc/types";
import { SyncHub } from "../../src/sync/syncHub";
import { useSyncLog, type SyncLog } from "../../src/sync/useSyncLog";
import { deferred, removeBridge } from "../dom/support";
import { entry } from "./fixtures";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

type Page = ReturnType<typeof deferred<SyncLogEntry[]>>;

/** Every sync_log_get waits for the test to answer it. */
function rig() {
  const pages: { args: Record<string, unknown>; page: Page }[] = [];
  const bridge: FakeBridge = installFakeBridge({
    sync_log_get: (args) => {
      const page = deferred<SyncLogEntry[]>();
      pages.push({ args: args.request as Record<string, unknown>, page });
      return page.promise;
    },
  });
  const hub = new SyncHub();
  const seen = { log: null as unknown as SyncLog };
  function Probe({ jobId }: { jobId: string | null }) {
    seen.log = useSyncLog({ jobId, onLogAppended: (id, l) => hub.onLogAppended(id, l) });
    return null;
  }
  const view = render(<StrictMode><Probe jobId="j1" /></StrictMode>);
  const answer = async (i: number, entries: SyncLogEntry[]) => act(async () => pages[i].page.resolve(entries));
  const append = (jobId: string, e: SyncLogEntry) => act(() => hub.event({ event: "LogAppended", jobId, entry: e }));
  return { bridge, pages, seen, answer, append, select: (jobId: string | null) => view.rerender(<StrictMode><Probe jobId={jobId} /></StrictMode>) };
}

const range = (from: number, to: number) => Array.from({ length: from - to + 1 }, (_, i) => entry(from - i));
const seqs = (log: SyncLog) => log.entries.map((e) => e.seq);

describe("useSyncLog", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 100_000 });
  });

  it("pages back from the newest 100 until a short page, one request at a time", async () => {
    const r = rig();
    // Strict mode's first mount was undone: its page is ignored, the second asks again.
    const first = r.pages.length - 1;
    expect(r.pages[first].args).toEqual({ jobId: "j1", beforeSeq: null, limit: 100 });
    await r.answer(first, range(300, 201));
    expect(r.seen.log.entries).toHaveLength(100);
    expect(r.seen.log.exhausted).toBe(false);
    act(() => r.seen.log.loadOlder());
    act(() => r.seen.log.loadOlder());
    expect(r.pages).toHaveLength(first + 2);
    expect(r.pages[first + 1].args).toMatchObject({ beforeSeq: 201 });
    expect(r.seen.log.loadingOlder).toBe(true);
    await r.answer(first + 1, []);
    expect(r.seen.log.exhausted).toBe(true);
    expect(r.seen.log.loadingOlder).toBe(false);
    act(() => r.seen.log.loadOlder());
    expect(r.pages).toHaveLength(first + 2);
  });

  it("keeps a live entry that came while a page was out, and shows none twice", async () => {
    const r = rig();
    const first = r.pages.length - 1;
    r.append("j1", entry(11));
    r.append("j2", entry(99));
    await r.answer(first, [entry(11), entry(10), entry(9)]);
    r.append("j1", entry(12));
    r.append("j1", entry(10));
    // One that comes late, older than the page, still takes its place by seq.
    r.append("j1", entry(7));
    await act(async () => vi.advanceTimersByTime(100));
    expect(seqs(r.seen.log)).toEqual([12, 11, 10, 9, 7]);
  });

  it("renders live entries once per 100 ms, the last among them included", async () => {
    const r = rig();
    await r.answer(r.pages.length - 1, []);
    await act(async () => vi.advanceTimersByTime(100));
    r.append("j1", entry(1));
    r.append("j1", entry(2));
    r.append("j1", entry(3));
    expect(seqs(r.seen.log)).toEqual([1]);
    await act(async () => vi.advanceTimersByTime(100));
    expect(seqs(r.seen.log)).toEqual([3, 2, 1]);
  });

  it("shows only the new job's entries when the job changes while its first page loads", async () => {
    const r = rig();
    const old = r.pages.length - 1;
    r.select("j2");
    const next = r.pages.length - 1;
    expect(r.pages[next].args).toMatchObject({ jobId: "j2", beforeSeq: null });
    await r.answer(old, [entry(100), entry(99)]);
    expect(r.seen.log.loading).toBe(true);
    expect(r.seen.log.entries).toEqual([]);
    await r.answer(next, [entry(5, { jobId: "j2" })]);
    r.append("j1", entry(101));
    await act(async () => vi.advanceTimersByTime(200));
    expect(seqs(r.seen.log)).toEqual([5]);
    expect(r.seen.log.loading).toBe(false);
  });

  it("keeps what it shows when a page fails, and reload starts again from the newest", async () => {
    const r = rig();
    const first = r.pages.length - 1;
    await r.answer(first, range(200, 101));
    act(() => r.seen.log.loadOlder());
    await act(async () => r.pages[first + 1].page.reject({ kind: "Network", message: "gone" }));
    expect(r.seen.log.error?.kind).toBe("Network");
    expect(r.seen.log.entries).toHaveLength(100);
    act(() => r.seen.log.reload());
    expect(r.pages.at(-1)!.args).toMatchObject({ beforeSeq: null });
    expect(r.seen.log.entries).toHaveLength(0);
  });
});
