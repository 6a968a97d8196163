// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { TransferView } from "../../src/ipc/types";
import { emptyMoveOutcomeCounts } from "../../src/transfers/moveOutcomes";
import type { MoveResult } from "../../src/transfers/TransferNotices";
import { TransfersPanel, type TransfersPanelProps } from "../../src/transfers/TransfersPanel";
import { transfersSummaryText } from "../../src/transfers/transferTexts";
import { createTransferStore, loadTransfers, transferSnapshot } from "../../src/transfers/transferStore";
import { moveView, view } from "./fixtures";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const accounts = [{ accountContextId: "acc-1", displayName: "Work", accountId: "123456789012", region: "eu-west-1" }];

function snapshotOf(views: TransferView[], now = 0) {
  const store = createTransferStore();
  loadTransfers(store, views);
  return transferSnapshot(store, now);
}

function panel(views: TransferView[], over: Partial<TransfersPanelProps> = {}) {
  const props: TransfersPanelProps = {
    queue: snapshotOf(views),
    error: null,
    loading: false,
    actionError: null,
    onDismissActionError: vi.fn(),
    accounts,
    expanded: true,
    onToggle: vi.fn(),
    onAction: vi.fn(),
    onResolve: vi.fn(),
    onClearFinished: vi.fn(),
    moveResults: [],
    ...over,
  };
  const utils = render(<TransfersPanel {...props} />);
  return { ...utils, props, update: (next: Partial<TransfersPanelProps>) => utils.rerender(<TransfersPanel {...props} {...next} />) };
}

const rowsOf = () => screen.queryAllByTestId("transfer-row");
const buttonsOf = (row: HTMLElement) => within(row).queryAllByRole("button").map((b) => b.textContent);

describe("TransfersPanel rows", () => {
  it("offers the actions each state allows, and Resolve… first for a decision", () => {
    const states = ["Queued", "Running", "Retrying", "Paused", "NeedsDecision", "Failed", "Cancelled", "Completed", "Skipped"] as const;
    panel(states.map((s) => view(s, { state: s })));
    const byState = Object.fromEntries(rowsOf().map((r) => [r.dataset.state, buttonsOf(r)]));
    expect(byState).toEqual({
      Queued: ["Pause", "Cancel"],
      Running: ["Pause", "Cancel"],
      Retrying: ["Pause", "Cancel"],
      Paused: ["Resume", "Cancel"],
      NeedsDecision: ["Resolve\u2026", "Cancel"],
      Failed: ["Retry"],
      Cancelled: [],
      Completed: [],
      Skipped: [],
    });
  });

  it("shows an error in the error colour, but not the cancel the user asked for", () => {
    panel([
      view("asked", { state: "Cancelled", error: { kind: "Cancelled", message: "The transfer was cancelled." } }),
      view("broke", { state: "Failed", error: { kind: "Network", message: "The connection dropped." } }),
    ]);
    const errors = Object.fromEntries(rowsOf().map((r) => [r.dataset.state, within(r).queryByTestId("transfer-error")?.textContent ?? null]));
    expect(errors).toEqual({ Cancelled: null, Failed: "The connection dropped." });
    expect(document.querySelectorAll(".transfers__error")).toHaveLength(1);
  });

  it("names each action for assistive technology and sends it", () => {
    const { props } = panel([view("up", { state: "Running", key: "docs/a.txt" })]);
    fireEvent.click(screen.getByRole("button", { name: "Pause upload of docs/a.txt" }));
    expect(props.onAction).toHaveBeenCalledWith("pause", "up");
  });

  it("reads Pausing… with its modifier while a paused row still moves bytes, and hints when all bytes are across", () => {
    const store = createTransferStore();
    loadTransfers(store, [view("p", { state: "Paused" }), view("done", { state: "Paused", bytesDone: 100, bytesTotal: 100 })]);
    store.set("p", { ...store.get("p")!, pausedProgressAt: 1_000 });
    panel([], { queue: transferSnapshot(store, 1_500) });
    const [pausing, across] = rowsOf();
    expect(pausing.querySelector(".transfers__state")?.className).toBe("transfers__state transfers__state--pausing");
    expect(pausing.textContent).toContain("Pausing\u2026");
    expect(across.textContent).toContain("All the bytes are across \u2014 resume to finish it.");
    expect(pausing.textContent).not.toContain("All the bytes are across");
  });

  it("shows a copy's route, its destination account and what a move left behind", () => {
    panel([
      moveView("m", { state: "Failed", failedAt: "DeleteSource", error: { kind: "AccessDenied", message: "No." }, verification: { method: "Checksum", algorithm: "SHA256" } }),
      moveView("x", { destination: { accountContextId: "gone", bucket: "b2", key: "k" } }),
    ]);
    const [failed, other] = rowsOf();
    expect(within(failed).getByTestId("transfer-route").textContent).toBe("Work (123456789012) \u00B7 eu-west-1 \u00B7 photos \u2192 archive/dir/m.jpg");
    expect(within(failed).getByTestId("transfer-error").textContent).toBe("Copied, but the original could not be removed: No.");
    expect(within(failed).getByTestId("transfer-verification").textContent).toBe("The copy was checked against the original by SHA256 checksum.");
    expect(within(other).getByTestId("transfer-route").textContent).toBe(
      "Work (123456789012) \u00B7 eu-west-1 \u00B7 photos \u2192 Account no longer configured \u00B7 b2/k",
    );
  });

  // Two hundred rows in the DOM environment take seconds on a loaded machine; this is no speed test.
  it("lists 200 rows of a section and says how many more there are", { timeout: 30_000 }, () => {
    panel(Array.from({ length: 250 }, (_, i) => view(`q${i}`)));
    expect(rowsOf()).toHaveLength(200);
    expect(screen.getByRole("region", { name: "In progress (250)" }).textContent).toContain("Showing the first 200 of 250; 50 more not listed.");
  });
});

describe("transfersSummaryText", () => {
  const table: [string, TransferView["state"][], string][] = [
    ["nothing", [], "No transfers"],
    ["one running", ["Running"], "1 item in progress"],
    ["a mix", ["NeedsDecision", "Failed", "Failed", "Queued", "Completed", "Cancelled"], "1 item waiting for you \u00B7 2 failed \u00B7 1 item in progress \u00B7 2 finished"],
    ["failures only", ["Failed"], "1 failed"],
  ];
  it.each(table)("%s", (_name, states, text) => {
    expect(transfersSummaryText(snapshotOf(states.map((s, i) => view(`s${i}`, { state: s }))))).toBe(text);
  });
});

describe("the reflow guard", () => {
  function placeRows(tops: Record<string, number>) {
    for (const row of rowsOf()) {
      const id = row.querySelector(".transfers__key")?.textContent ?? "";
      const top = Object.entries(tops).find(([k]) => id.includes(`${k}.jpg`))?.[1] ?? 0;
      row.getBoundingClientRect = () => ({ top, left: 0, right: 0, bottom: top + 10, width: 0, height: 10, x: 0, y: top, toJSON: () => ({}) });
    }
  }

  it("refuses a pointer click on a row that just moved, lets the keyboard through, and forgets after 5 s", () => {
    vi.useFakeTimers({ now: 10_000 });
    const views = [view("a", { state: "Running" }), view("b", { state: "Running" })];
    const { props, update } = panel(views);
    placeRows({ a: 0, b: 40 });
    update({ queue: snapshotOf(views) });
    act(() => vi.advanceTimersByTime(300));
    // Row b moves up as a new render lands.
    placeRows({ a: 0, b: 10 });
    update({ queue: snapshotOf(views) });
    fireEvent.click(screen.getByRole("button", { name: "Cancel upload of dir/a.jpg" }), { detail: 1 });
    expect(props.onAction).toHaveBeenCalledWith("cancel", "a");
    vi.mocked(props.onAction).mockClear();
    const cancelB = screen.getByRole("button", { name: "Cancel upload of dir/b.jpg" });
    fireEvent.click(cancelB, { detail: 1 });
    expect(props.onAction).not.toHaveBeenCalled();
    expect(screen.getByTestId("reflow-guard").textContent).toBe("The list moved as you clicked, so nothing was sent. Check the row and try again.");
    fireEvent.click(cancelB, { detail: 0 });
    expect(props.onAction).toHaveBeenCalledWith("cancel", "b");
    expect(screen.queryByTestId("reflow-guard")).toBeNull();

    fireEvent.click(cancelB, { detail: 1 });
    expect(screen.getByTestId("reflow-guard")).toBeTruthy();
    act(() => vi.advanceTimersByTime(4999));
    expect(screen.getByTestId("reflow-guard")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByTestId("reflow-guard")).toBeNull();
    act(() => vi.advanceTimersByTime(300));
    fireEvent.click(cancelB, { detail: 1 });
    expect(props.onAction).toHaveBeenCalledTimes(2);
  });

  it("lets a pointer click through on a row that moved half a pixel or less", () => {
    vi.useFakeTimers({ now: 10_000 });
    const views = [view("a", { state: "Running" })];
    const { props, update } = panel(views);
    placeRows({ a: 40 });
    update({ queue: snapshotOf(views) });
    act(() => vi.advanceTimersByTime(300));
    placeRows({ a: 40.5 });
    update({ queue: snapshotOf(views) });
    fireEvent.click(screen.getByRole("button", { name: "Pause upload of dir/a.jpg" }), { detail: 1 });
    expect(props.onAction).toHaveBeenCalledWith("pause", "a");
  });
});

describe("move results in the panel", () => {
  const batchViews = [
    moveView("ok", { state: "Completed" }),
    moveView("bad", { state: "Failed", failedAt: "Copy", error: { kind: "Network", message: "Down." } }),
    moveView("kept", { state: "Failed", failedAt: "DeleteSource", error: { kind: "AccessDenied", message: "No." } }),
    moveView("elsewhere", { state: "Failed", failedAt: "Copy" }),
  ];
  const result: MoveResult = {
    batchId: "move-batch-1",
    transferIds: ["ok", "bad", "kept"],
    counts: { ...emptyMoveOutcomeCounts(), moved: 1, failed: 1, copiedOriginalKept: 1 },
    sourceChangeAsserted: false,
    destinationLabel: "archive (bucket root) \u00B7 Work",
  };

  it("titles a partial move as a warning with one button per outcome", () => {
    panel(batchViews, { moveResults: [result] });
    const notice = screen.getByTestId("move-result-notice");
    expect(notice.className).toBe("notice notice--warning");
    expect(within(notice).getByText("Moved 1 of 3 objects to archive (bucket root) \u00B7 Work")).toBeTruthy();
    expect(within(notice).getAllByRole("button").map((b) => b.textContent)).toEqual([
      "1 moved",
      "1 copied and verified, original kept",
      "1 failed, original kept",
    ]);
  });

  it("filters to one outcome of the batch, and collapsing shows everything again", () => {
    const { update } = panel(batchViews, { moveResults: [result] });
    fireEvent.click(screen.getByRole("button", { name: "1 failed, original kept" }));
    expect(rowsOf().map((r) => r.querySelector(".transfers__key")?.textContent)).toEqual(["Move dir/bad.jpg"]);
    expect(screen.getByTestId("transfers-filter").textContent).toContain("Showing 1 failed, original kept from one move.");
    update({ expanded: false });
    update({ expanded: true });
    expect(rowsOf()).toHaveLength(4);
    fireEvent.click(screen.getByRole("button", { name: "1 failed, original kept" }));
    fireEvent.click(screen.getByRole("button", { name: "Show all transfers" }));
    expect(rowsOf()).toHaveLength(4);
  });
});

describe("the panel's bar and body", () => {
  it("shows overall progress and rate while transfers run, unknown when a size is missing, and Clear finished", () => {
    const running = view("r", { state: "Running", bytesDone: 250, bytesTotal: 1000 });
    const store = createTransferStore();
    loadTransfers(store, [running, view("c", { state: "Completed" })]);
    store.set("r", { ...store.get("r")!, bytesPerSec: 50, etaSecs: 15 });
    const { props, update } = panel([], { queue: transferSnapshot(store, 0) });
    const bar = screen.getByRole("progressbar", { name: "Overall transfer progress" });
    expect([bar.getAttribute("aria-valuenow"), bar.getAttribute("aria-valuetext")]).toEqual(["25", "25%, 250 B of 1.0 kB"]);
    expect(document.querySelector(".transfers__rate")?.textContent).toBe("50 B/s \u00B7 15s left");
    fireEvent.click(screen.getByRole("button", { name: "Clear finished" }));
    expect(props.onClearFinished).toHaveBeenCalledOnce();

    update({ queue: snapshotOf([view("q", { bytesTotal: null }), view("r2", { state: "Paused", bytesTotal: 10 })]) });
    const unknown = screen.getByRole("progressbar", { name: "Overall transfer progress" });
    expect([unknown.getAttribute("aria-valuenow"), unknown.getAttribute("aria-valuetext")]).toEqual([
      null,
      "Progress unknown: not every transfer has a known size.",
    ]);
    expect(document.querySelector(".transfers__aggregate-fill--unknown")).toBeTruthy();
    expect(document.querySelector(".transfers__rate")).toBeNull();
    expect(screen.queryByRole("button", { name: "Clear finished" })).toBeNull();
  });

  it("says what the body holds while loading, after a failure, and when empty; the bar alone while collapsed", () => {
    const { update } = panel([], { loading: true });
    expect(screen.getByText("Loading transfers\u2026")).toBeTruthy();
    update({ loading: false, error: { kind: "Internal", message: "The queue is unavailable." } });
    expect(screen.getByRole("alert").textContent).toContain("The queue is unavailable.");
    update({ loading: false });
    expect(screen.getByText("No transfers yet. Drop files onto the object list to upload, or use Download on a selection.")).toBeTruthy();
    update({ loading: false, queue: snapshotOf([view("a")]), expanded: false });
    expect(rowsOf()).toHaveLength(0);
    expect(screen.getByRole("button", { name: /Transfers/ }).getAttribute("aria-expanded")).toBe("false");
  });

  it("lists the objects saved under portable names once each", () => {
    const same = { remappedLocalName: "a%3Ab", key: "a:b", localPath: "/home/u/a%3Ab" };
    panel([view("1", same), view("2", same), view("3", { ...same, key: "c:d", localPath: "/home/u/c%3Ad" })]);
    const notice = screen.getByTestId("remapped-notice");
    expect(within(notice).getByText("2 objects were saved under different names")).toBeTruthy();
    expect(within(notice).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["a:b \u2192 /home/u/a%3Ab", "c:d \u2192 /home/u/c%3Ad"]);
  });

  it("forgets the outcome filter when its move result is dismissed", () => {
    const views = [moveView("ok", { state: "Completed" }), moveView("bad", { state: "Failed", failedAt: "Copy" })];
    const result: MoveResult = {
      batchId: "move-batch-1",
      transferIds: ["ok", "bad"],
      counts: { ...emptyMoveOutcomeCounts(), moved: 1, failed: 1 },
      sourceChangeAsserted: false,
      destinationLabel: "archive",
    };
    const onDismissMoveResult = vi.fn();
    const { update } = panel(views, { moveResults: [result], onDismissMoveResult });
    fireEvent.click(screen.getByRole("button", { name: "1 failed, original kept" }));
    expect(rowsOf()).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss the summary of the move to archive" }));
    expect(onDismissMoveResult).toHaveBeenCalledWith("move-batch-1");
    update({ moveResults: [] });
    expect(rowsOf()).toHaveLength(2);
    expect(screen.queryByTestId("transfers-filter")).toBeNull();
  });
});
