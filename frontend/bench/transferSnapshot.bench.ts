// The window's transfer snapshot at the queue's 200,000-row limit: built afresh (the
// subscription's answer) and after a tick's changes (progress of the running rows, one row
// finishing). Run with `npx vitest bench --run bench/`.
import { bench, describe } from "vitest";
import type { TransferView } from "../src/ipc/types";
import { view } from "../tests/transfers/fixtures";
import { applyTransferEvent, createTransferStore, loadTransfers, transferSnapshot } from "../src/transfers/transferStore";

const rows = 200_000;

function views(): TransferView[] {
  return Array.from({ length: rows }, (_, i) =>
    view(`trf-1765843200000-${i}`, {
      key: `2026/holiday/raw/IMG_${100000 + i}.CR3`,
      localPath: `/home/someone/Pictures/2026/holiday/raw/IMG_${100000 + i}.CR3`,
      state: i < 100_000 ? "Completed" : i < 100_008 ? "Running" : "Queued",
      bytesTotal: 24 << 20,
    }),
  );
}

describe(`window snapshot of ${rows} rows`, () => {
  const loaded = views();
  bench("afresh", () => {
    const store = createTransferStore();
    loadTransfers(store, loaded);
    transferSnapshot(store, 0);
  }, { iterations: 5 });

  const store = createTransferStore();
  loadTransfers(store, loaded);
  transferSnapshot(store, 0);
  let tick = 0;
  let finishing = 100_008;
  bench("after one tick: 8 rows progress, one finishes, one starts", () => {
    tick++;
    for (let i = 100_000; i < 100_008; i++)
      applyTransferEvent(store, { event: "Progress", transferId: `trf-1765843200000-${i}`, bytesDone: tick, bytesTotal: 24 << 20, bytesPerSec: 1000, etaSecs: 9 }, tick);
    const done = { event: "StateChanged", state: "Completed", error: null, failedAt: null, moveRefusal: null, verification: null } as const;
    applyTransferEvent(store, { ...done, transferId: `trf-1765843200000-${finishing}` }, tick);
    applyTransferEvent(store, { ...done, state: "Running", transferId: `trf-1765843200000-${++finishing}` }, tick);
    transferSnapshot(store, tick);
  }, { iterations: 50 });
});
