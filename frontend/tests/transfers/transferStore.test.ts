import { describe, expect, it } from "vitest";
import type { TransferEvent } from "../../src/ipc/types";
import {
  applyTransferEvent,
  createTransferStore,
  emptyTransferSnapshot,
  loadTransfers,
  transferSnapshot,
  type TransferRow,
  type TransferStore,
} from "../../src/transfers/transferStore";
import { view } from "./fixtures";

const progress = (transferId: string, bytesDone: number, over: Partial<Extract<TransferEvent, { event: "Progress" }>> = {}): TransferEvent => ({
  event: "Progress",
  transferId,
  bytesDone,
  bytesTotal: 100,
  bytesPerSec: 50,
  etaSecs: 2,
  ...over,
});
const state = (transferId: string, s: TransferRow["state"], over: Partial<Extract<TransferEvent, { event: "StateChanged" }>> = {}): TransferEvent => ({
  event: "StateChanged",
  transferId,
  state: s,
  error: null,
  failedAt: null,
  moveRefusal: null,
  verification: null,
  ...over,
});

function storeOf(events: readonly (TransferEvent | [TransferEvent, number])[]): TransferStore {
  const store = createTransferStore();
  for (const entry of events) {
    const [event, at] = Array.isArray(entry) ? entry : [entry, 0];
    applyTransferEvent(store, event, at);
  }
  return store;
}
const added = (...args: Parameters<typeof view>): TransferEvent => ({ event: "Added", transfer: view(...args) });

describe("applyTransferEvent", () => {
  const cases: { name: string; events: (TransferEvent | [TransferEvent, number])[]; expect: Partial<TransferRow> | null }[] = [
    { name: "Added starts the front-end fields", events: [added("t", { state: "Running" })], expect: { bytesPerSec: 0, etaSecs: null, conflict: null, pausedProgressAt: null, pausing: false } },
    { name: "Progress of a running row copies the rate and ETA", events: [added("t", { state: "Running" }), progress("t", 40)], expect: { bytesDone: 40, bytesTotal: 100, bytesPerSec: 50, etaSecs: 2 } },
    { name: "Progress of a queued row keeps no rate", events: [added("t"), progress("t", 40)], expect: { bytesDone: 40, bytesPerSec: 0, etaSecs: null } },
    { name: "Progress may make the size unknown", events: [added("t", { state: "Running" }), progress("t", 40, { bytesTotal: null })], expect: { bytesTotal: null } },
    { name: "Progress that grows a paused row marks it", events: [added("t", { state: "Paused", bytesDone: 10 }), [progress("t", 20), 5_000]], expect: { pausedProgressAt: 5_000, bytesPerSec: 0 } },
    { name: "Progress that does not grow a paused row leaves no mark", events: [added("t", { state: "Paused", bytesDone: 10 }), [progress("t", 10), 5_000]], expect: { pausedProgressAt: null } },
    { name: "Running to Paused marks the pause", events: [added("t", { state: "Running" }), [state("t", "Paused"), 7_000]], expect: { state: "Paused", pausedProgressAt: 7_000 } },
    { name: "Queued to Paused leaves no mark", events: [added("t"), [state("t", "Paused"), 7_000]], expect: { state: "Paused", pausedProgressAt: null } },
    {
      name: "a state other than Running drops the rate",
      events: [added("t", { state: "Running" }), progress("t", 40), state("t", "Retrying")],
      expect: { bytesPerSec: 0, etaSecs: null, state: "Retrying" },
    },
    {
      name: "StateChanged replaces the move fields and the error",
      events: [
        added("t", { direction: "Move", failedAt: "Copy", moveRefusal: "SourceAlreadyGone" }),
        state("t", "Failed", { error: { kind: "Network", message: "down" }, failedAt: "Verify", verification: { method: "SizeOnly" } }),
      ],
      expect: { failedAt: "Verify", moveRefusal: null, verification: { method: "SizeOnly" }, error: { kind: "Network", message: "down" } },
    },
    {
      name: "a conflict stays while the row waits for a decision",
      events: [
        added("t", { state: "NeedsDecision" }),
        { event: "ConflictDetected", transferId: "t", target: "photos/a.jpg", existingSize: 5, existingModified: 9 },
        state("t", "NeedsDecision"),
      ],
      expect: { conflict: { target: "photos/a.jpg", existingSize: 5, existingModified: 9 } },
    },
    {
      name: "a conflict goes once the row leaves NeedsDecision",
      events: [
        added("t", { state: "NeedsDecision" }),
        { event: "ConflictDetected", transferId: "t", target: "photos/a.jpg", existingSize: 5, existingModified: 9 },
        state("t", "Queued"),
      ],
      expect: { conflict: null },
    },
    { name: "KeyRemapped sets the local name", events: [added("t"), { event: "KeyRemapped", transferId: "t", key: "a:b", localName: "a%3Ab" }], expect: { remappedLocalName: "a%3Ab" } },
    {
      name: "Retargeted names the new destination and keeps the progress",
      events: [
        added("t", { state: "Running", bytesDone: 4, key: "docs/file1.txt" }),
        { event: "Retargeted", transfer: view("t", { key: "docs/file1 (1).txt", state: "Queued", bytesDone: 0 }) },
      ],
      expect: { key: "docs/file1 (1).txt", state: "Running", bytesDone: 4 },
    },
    {
      name: "Retargeted moves a copy's destination",
      events: [
        added("t", { direction: "Copy", destination: { accountContextId: "a", bucket: "b", key: "k.txt" } }),
        { event: "Retargeted", transfer: view("t", { direction: "Copy", destination: { accountContextId: "a", bucket: "b", key: "k (1).txt" } }) },
      ],
      expect: { destination: { accountContextId: "a", bucket: "b", key: "k (1).txt" } },
    },
    { name: "Removed deletes the row", events: [added("t"), { event: "Removed", transferId: "t" }], expect: null },
  ];
  it.each(cases)("$name", ({ events, expect: wanted }) => {
    const row = storeOf(events).get("t");
    if (wanted === null) expect(row).toBeUndefined();
    else expect(row).toMatchObject(wanted);
  });

  it("ignores every event but Added for an id it does not hold", () => {
    const store = storeOf([added("known")]);
    const before = [...store.entries()].map(([id, row]) => [id, { ...row }]);
    const strangers: TransferEvent[] = [
      progress("other", 5),
      state("other", "Failed"),
      { event: "ConflictDetected", transferId: "other", target: "x", existingSize: null, existingModified: null },
      { event: "KeyRemapped", transferId: "other", key: "k", localName: "n" },
      { event: "Retargeted", transfer: view("other") },
      { event: "Removed", transferId: "other" },
    ];
    for (const e of strangers) applyTransferEvent(store, e, 1);
    expect([...store.entries()]).toEqual(before);
  });

  it("keeps a row's place when the subscription's answer replaces it, and puts new ones after", () => {
    const store = storeOf([added("a"), added("b")]);
    loadTransfers(store, [view("c"), view("a", { state: "Running" })]);
    expect([...store.keys()]).toEqual(["a", "b", "c"]);
    expect(store.get("a")?.state).toBe("Running");
  });
});

describe("transferSnapshot", () => {
  it("is the empty snapshot for an empty store", () => {
    expect(transferSnapshot(createTransferStore(), 0)).toEqual(emptyTransferSnapshot);
    expect(emptyTransferSnapshot.aggregate).toMatchObject({ bytesTotal: 0, etaSecs: null, fraction: null, totalCount: 0 });
  });

  it("sorts rows into sections: attention and active in store order, finished newest first", () => {
    const store = storeOf(
      (["Completed", "Failed", "Running", "NeedsDecision", "Cancelled", "Queued", "Skipped", "Paused", "Retrying"] as const).map((s, i) =>
        added(`r${i}`, { state: s }),
      ),
    );
    const snap = transferSnapshot(store, 0);
    const ids = (rows: TransferRow[]) => rows.map((r) => r.transferId);
    expect(ids(snap.attention)).toEqual(["r1", "r3"]);
    expect(ids(snap.active)).toEqual(["r2", "r5", "r7", "r8"]);
    expect(ids(snap.finished)).toEqual(["r6", "r4", "r0"]);
    expect(snap.aggregate).toMatchObject({
      activeCount: 5,
      attentionCount: 2,
      finishedCount: 3,
      runningCount: 1,
      failedCount: 1,
      totalCount: 9,
      clearableCount: 4,
    });
  });

  const aggregates: { name: string; rows: Parameters<typeof view>[1][]; expect: Record<string, unknown> }[] = [
    {
      name: "sums active rows only, with fraction and ETA",
      rows: [
        { state: "Running", bytesDone: 30, bytesTotal: 100 },
        { state: "Queued", bytesDone: 0, bytesTotal: 100 },
        { state: "Completed", bytesDone: 500, bytesTotal: 500 },
      ],
      expect: { bytesDone: 30, bytesTotal: 200, fraction: 0.15 },
    },
    {
      name: "one active row without a size makes the total and fraction unknown",
      rows: [{ state: "Running", bytesDone: 30, bytesTotal: 100 }, { state: "Queued", bytesTotal: null }],
      expect: { bytesTotal: null, fraction: null, etaSecs: null },
    },
    { name: "a total of 0 has no fraction", rows: [{ state: "Queued", bytesDone: 0, bytesTotal: 0 }], expect: { bytesTotal: 0, fraction: null } },
    { name: "more done than the total caps the fraction at 1", rows: [{ state: "Paused", bytesDone: 150, bytesTotal: 100 }], expect: { fraction: 1 } },
  ];
  it.each(aggregates)("aggregate $name", ({ rows, expect: wanted }) => {
    const store = storeOf(rows.map((r, i) => added(`a${i}`, r)));
    expect(transferSnapshot(store, 0).aggregate).toMatchObject(wanted);
  });

  it("takes the rate from running rows and derives the ETA from what is left", () => {
    const store = storeOf([added("a", { state: "Running", bytesTotal: 1000 }), progress("a", 400, { bytesTotal: 1000, bytesPerSec: 200 }), added("b", { state: "Queued", bytesTotal: 600 })]);
    expect(transferSnapshot(store, 0).aggregate).toMatchObject({ bytesPerSec: 200, etaSecs: (1600 - 400) / 200 });
  });

  it("reads Pausing… for 1.2 s after the last observed progress, and says when that ends", () => {
    const store = storeOf([added("p", { state: "Running" }), [state("p", "Paused"), 10_000], added("q", { state: "Paused", bytesDone: 1 }), [progress("q", 2), 10_500]]);
    const table: [number, boolean, boolean, number | null][] = [
      [10_000, true, true, 11_200],
      [11_199, true, true, 11_200],
      [11_200, false, true, 11_700],
      [11_700, false, false, null],
    ];
    for (const [now, p, q, next] of table) {
      const snap = transferSnapshot(store, now);
      const pausing = Object.fromEntries(snap.active.map((r) => [r.transferId, r.pausing]));
      expect({ now, pausing, next: snap.nextRefreshAt }).toEqual({ now, pausing: { p, q }, next });
    }
    expect(store.get("p")?.pausing).toBe(false);
  });

  it("lists one remapped entry per account, bucket, key and local path", () => {
    const same = { remappedLocalName: "a%3Ab", key: "a:b", localPath: "/d/a%3Ab" };
    const store = storeOf([added("1", same), added("2", same), added("3", { ...same, bucket: "other" }), added("4")]);
    expect(transferSnapshot(store, 0).remapped.map((r) => r.transferId)).toEqual(["1", "3"]);
  });

  it("points at the oldest waiting transfer, the first in store order on a tie", () => {
    const store = storeOf([added("late", { state: "NeedsDecision", createdAt: 50 }), added("tieA", { state: "NeedsDecision", createdAt: 20 }), added("tieB", { state: "NeedsDecision", createdAt: 20 }), added("failed", { state: "Failed", createdAt: 1 })]);
    expect(transferSnapshot(store, 0).pendingConflict?.transferId).toBe("tieA");
  });
});

describe("transferSnapshot after changes", () => {
  const states: TransferRow["state"][] = ["Queued", "Running", "Paused", "NeedsDecision", "Retrying", "Completed", "Skipped", "Failed", "Cancelled"];

  /** A store built afresh from the same rows in the same order, which the snapshot must match. */
  function rebuilt(store: TransferStore): TransferStore {
    const copy = createTransferStore();
    for (const [id, row] of store) copy.set(id, row);
    return copy;
  }

  it("equals a snapshot built afresh after any run of events", () => {
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const store = createTransferStore();
    let next = 0;
    let now = 10_000;
    for (let round = 0; round < 300; round++) {
      // Few changes a round are patched; many at once (the load) make it build afresh.
      const batch = round % 50 === 0 ? 40 : 1 + random(4);
      for (let i = 0; i < batch; i++) {
        const ids = [...store.keys()];
        const id = ids.length ? ids[random(ids.length)] : "none";
        now += random(700);
        const event: TransferEvent = (() => {
          switch (random(9)) {
            case 0:
            case 1:
              return added(`t${next++}`, { state: states[random(states.length)], createdAt: random(5), bytesTotal: random(6) === 0 ? null : 100 });
            case 2:
              return progress(id, random(200), { bytesPerSec: random(90), bytesTotal: random(8) === 0 ? null : 200 });
            case 3:
            case 4:
              return state(id, states[random(states.length)]);
            case 5:
              return { event: "Removed", transferId: id };
            case 6:
              return { event: "KeyRemapped", transferId: id, key: "a:b", localName: random(2) ? "a%3Ab" : "x" };
            case 7:
              return { event: "ConflictDetected", transferId: id, target: "t", existingSize: 1, existingModified: 2 };
            default:
              return state(id, "Paused");
          }
        })();
        if (random(40) === 0) loadTransfers(store, [view(id, { state: "Running" })]);
        else applyTransferEvent(store, event, now);
      }
      now += random(900);
      const snap = transferSnapshot(store, now);
      expect(snap).toEqual(transferSnapshot(rebuilt(store), now));
    }
    expect(store.size).toBeGreaterThan(20);
  });

  it("keeps what did not change: the same rows, the untouched sections, and the same snapshot when nothing did", () => {
    const store = storeOf([
      ...Array.from({ length: 50 }, (_, i) => added(`run${i}`, { state: "Running" })),
      ...Array.from({ length: 50 }, (_, i) => added(`done${i}`, { state: "Completed" })),
      added("bad", { state: "Failed" }),
    ]);
    const first = transferSnapshot(store, 0);
    expect(transferSnapshot(store, 5)).toBe(first);

    applyTransferEvent(store, progress("run7", 40), 10);
    const second = transferSnapshot(store, 10);
    expect(second.finished).toBe(first.finished);
    expect(second.attention).toBe(first.attention);
    expect(second.active[7].bytesDone).toBe(40);
    expect(second.active.filter((row, i) => row !== first.active[i]).map((r) => r.transferId)).toEqual(["run7"]);
    expect(first.active[7].bytesDone).toBe(0);

    applyTransferEvent(store, state("run3", "Completed"), 20);
    const third = transferSnapshot(store, 20);
    expect(third.active.map((r) => r.transferId)).not.toContain("run3");
    // Finished rows go newest first by their place in the queue, not by when they finished.
    expect(third.finished.map((r) => r.transferId).slice(-2)).toEqual(["done0", "run3"]);
    expect(third.attention).toBe(first.attention);
    expect(third.aggregate).toMatchObject({ activeCount: 49, finishedCount: 51, runningCount: 49, clearableCount: 52 });
  });
});
