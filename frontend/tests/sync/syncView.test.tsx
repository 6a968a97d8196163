// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import type { CoreError } from "../../src/ipc/errors";
import { installFakeBridge, type FakeHandler } from "../../src/ipc/fakeBridge";
import type { SyncJob, SyncLogEntry } from "../../src/ipc/types";
import { SyncHub } from "../../src/sync/syncHub";
import { SyncView } from "../../src/sync/SyncView";
import { syncLimitText } from "../../src/sync/syncTexts";
import { removeBridge, withClient } from "../dom/support";
import { account, entry, job, status } from "./fixtures";

// happy-dom lays nothing out: the log's scrolled body gets a height, so the list shows rows.
const realHeight = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "clientHeight");
beforeEach(() => {
  Object.defineProperty(HTMLElement.prototype, "clientHeight", {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains("sync-log__body") ? 400 : 0;
    },
  });
});
afterEach(() => {
  if (realHeight) Object.defineProperty(HTMLElement.prototype, "clientHeight", realHeight);
  else delete (HTMLElement.prototype as { clientHeight?: number }).clientHeight;
  cleanup();
  removeBridge();
});

function show(jobs: SyncJob[], opts: { log?: SyncLogEntry[]; handlers?: Record<string, FakeHandler>; connect?: () => Promise<CoreError | null>; connecting?: Set<string> } = {}) {
  let list = jobs;
  const bridge = installFakeBridge({
    sync_jobs_list: () => list,
    sync_jobs_remove: (args) => {
      const id = (args.request as { jobId: string }).jobId;
      list = list.filter((j) => j.jobId !== id);
      return null;
    },
    sync_log_get: () => opts.log ?? [],
    settings_get: () => ({ updateCheckEnabled: false, splitView: { on: false, ratio: 0.5 }, keepRunningInTray: false }),
    app_info: () => ({ appVersion: "1", ipcContractVersion: "1", os: "linux", arch: "x86_64", trayAvailable: true }),
    buckets_list: () => [],
    ...opts.handlers,
  });
  const onConnect = vi.fn(opts.connect ?? (async () => null));
  render(
    <SyncView
      hub={new SyncHub()}
      accounts={[account("acc-1", "Work")]}
      defaultAccountContextId="acc-1"
      onConnectAccount={onConnect}
      connectingIds={opts.connecting ?? new Set()}
      onAddAccount={vi.fn()}
    />,
    { wrapper: withClient().wrapper },
  );
  return { bridge, onConnect };
}

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const press = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));
const jobButtons = () => within(screen.getByRole("list", { name: "Sync jobs" })).getAllByRole("button").filter((b) => b.classList.contains("sync-job"));
const selectedFolder = () => jobButtons().find((b) => b.getAttribute("aria-current") === "true")?.querySelector(".sync-job__end")?.textContent;

describe("SyncView", () => {
  it("keeps New sync job focusable at 50 jobs, with the limit as its tooltip, and opens nothing", async () => {
    show(Array.from({ length: 50 }, (_, i) => job(`j${i}`)));
    await settle();
    const button = screen.getByTestId("sync-new-job");
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect((button as HTMLButtonElement).disabled).toBe(false);
    expect(button.title).toBe(syncLimitText);
    fireEvent.click(button);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Jobs run only while Quorvane is open. Turn on \u201CKeep running in the system tray\u201D in Settings to keep them running.")).toBeTruthy();
  });

  it("selects the first remaining job when the selected one is removed, and shows the empty state after the last", async () => {
    const { bridge } = show([job("a"), job("b")]);
    await settle();
    expect(selectedFolder()).toBe("/home/me/a");
    for (const next of ["/home/me/b", undefined]) {
      press("Remove");
      const dialog = screen.getByRole("dialog", { name: "Stop syncing this folder?" });
      fireEvent.click(within(dialog).getByRole("button", { name: "Stop syncing" }));
      await settle();
      if (next) expect(selectedFolder()).toBe(next);
    }
    expect(screen.getByTestId("empty-sync").textContent).toContain("No sync jobs yet");
    expect(bridge.calls.filter((c) => c.command === "sync_jobs_remove").map((c) => c.args.request)).toEqual([{ jobId: "a" }, { jobId: "b" }]);
  });

  it.each([
    ["no reason", status("j", { state: "Waiting", waitingReason: null }), "Waiting", null],
    ["a folder away", status("j", { state: "Waiting", waitingReason: "FolderUnavailable" }), "Waiting \u2014 folder unavailable", "Edit folder"],
    ["backing off", status("j", { state: "Waiting", waitingReason: "Backoff" }), "Waiting \u2014 retrying after a problem", null],
  ])("shows a job waiting with %s", async (_name, s, badge, action) => {
    show([job("j", { status: s })]);
    await settle();
    expect(screen.getByTestId("sync-job-state").textContent).toBe(badge);
    const notice = screen.queryByTestId("sync-job-waiting");
    expect(notice === null).toBe(s.waitingReason === null);
    if (notice) expect(within(notice).queryAllByRole("button").map((b) => b.textContent)).toEqual(action ? [action] : []);
  });

  it("shows Connect account's failure in the view, and Connecting… while it runs", async () => {
    const waiting = job("j", { status: status("j", { state: "Waiting", waitingReason: "AccountNotConnected" }) });
    const { onConnect } = show([waiting], { connect: async () => ({ kind: "Network", message: "unreachable" }) });
    await settle();
    press("Connect account");
    await settle();
    expect(onConnect).toHaveBeenCalledWith("acc-1");
    expect(screen.getByTestId("sync-connect-failure").textContent).toContain("unreachable");
    cleanup();
    show([waiting], { connecting: new Set(["acc-1"]) });
    await settle();
    expect((screen.getByRole("button", { name: "Connecting…" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ["a failed cycle", [entry(2, { kind: "CycleFailed", level: "Error", path: null }), entry(1)], ["Cycle failed"]],
    ["no problem", [entry(2, { kind: "CycleFinished", path: null }), entry(1)], []],
  ])("lists under Problems %s", async (_name, log, kinds) => {
    show([job("j1")], { log });
    await settle();
    press("Problems");
    expect(screen.getByRole("button", { name: "Problems" }).getAttribute("aria-pressed")).toBe("true");
    const rows = screen.queryAllByRole("listitem").filter((r) => r.classList.contains("sync-log__row"));
    expect(rows.map((r) => r.querySelector(".sync-log__kind")?.textContent)).toEqual(kinds);
    if (kinds.length === 0) expect(screen.getByText("No failures, retries or conflicts in the log.")).toBeTruthy();
  });

  it("edits a 90-second job's minutes alone, sending only the new interval", async () => {
    const { bridge } = show([job("j1", { intervalSecs: 90 })], {
      handlers: { sync_jobs_update: (args) => ({ ...job("j1"), intervalSecs: (args.request as { intervalSecs?: number }).intervalSecs ?? 90 }) },
    });
    await settle();
    press("Edit");
    const dialog = screen.getByRole("dialog", { name: "Edit sync job" });
    const minutes = within(dialog).getByLabelText("Check every") as HTMLInputElement;
    expect(minutes.value).toBe("2");
    fireEvent.change(minutes, { target: { value: "3" } });
    expect(within(dialog).queryByTestId("sync-job-repoint")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Save job" }));
    await settle();
    expect(bridge.calls.filter((c) => c.command === "sync_jobs_update").map((c) => c.args.request)).toEqual([{ jobId: "j1", intervalSecs: 180 }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
