// The sync view in Chromium against a shell-like bridge, under the shipped content policy:
// making a job, its live log, paging an long log and the window's one sync subscription.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { guardedPage, launchBrowser, serveDirectory, fakeBridgeInstall } from "./support.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const shots = process.env.QV_SCREENSHOTS;
let server;
let browser;

before(async () => {
  server = await serveDirectory(dist);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

// A core that keeps jobs in memory and holds `logSize` entries for every job; window.__sync(event)
// sends on the last sync subscription, and window.__calls keeps every call.
const bridge = (logSize) => `(() => {
  const callbacks = new Map();
  let next = 1;
  let channel = null;
  let index = 0;
  const account = { accountContextId: "acct-1", displayName: "Work", source: "AccessKey", status: "Connected",
    accountId: "111122223333", region: "eu-west-1", endpoint: null, credentialsExpireAt: null, lastConnectedAt: 1,
    plaintextOnDisk: false, sessionOnly: false, locations: [] };
  const status = (jobId, enabled) => ({ jobId, state: enabled ? "Idle" : "Disabled", waitingReason: null, lastRunStartedAt: null,
    lastRunFinishedAt: null, lastSuccessAt: null, nextRunAt: null, pending: 0, inFlight: 0, failedFiles: 0, conflicts: 0, lastError: null });
  let jobs = [];
  const handlers = {
    app_info: () => ({ appVersion: "0.4.1", ipcContractVersion: "1", os: "linux", arch: "x86_64", trayAvailable: true }),
    settings_get: () => ({ updateCheckEnabled: false, splitView: { on: false, ratio: 0.5 }, keepRunningInTray: true }),
    accounts_list: () => [account],
    buckets_list: () => [{ name: "photos", region: "eu-west-1", createdAt: 0 }],
    fs_pick_sync_folder: () => ({ grantId: "grant-7", path: "/home/me/Reports", isDir: true, size: 0, access: "Sync" }),
    sync_jobs_list: () => jobs,
    sync_jobs_create: (r) => {
      const job = { jobId: "job-" + (jobs.length + 1), accountContextId: r.accountContextId, bucket: r.bucket, prefix: r.prefix,
        folderPath: "/home/me/Reports", direction: r.direction, intervalSecs: r.intervalSecs, enabled: r.enabled, createdAt: 1,
        status: status("job-" + (jobs.length + 1), r.enabled) };
      jobs = [...jobs, job];
      return job;
    },
    sync_jobs_remove: (r) => { jobs = jobs.filter((j) => j.jobId !== r.jobId); return null; },
    sync_log_get: (r) => new Promise((ok) => setTimeout(() => {
      const top = r.beforeSeq == null ? ${logSize} : r.beforeSeq - 1;
      const out = [];
      for (let seq = top; seq >= 1 && out.length < r.limit; seq--) {
        out.push({ seq, at: 1765000000000 + seq * 1000, jobId: r.jobId, level: seq % 7 === 0 ? "Warn" : "Info",
          kind: seq % 7 === 0 ? "Skipped" : "Uploaded", path: "reports/file-" + seq + ".pdf", bytes: 2048 });
      }
      ok(out);
    }, 5)),
    sync_subscribe: (_r, args) => { channel = Number(String(args.onEvent).replace("__CHANNEL__:", "")); return jobs.map((j) => j.status); },
  };
  window.__sync = (message) => callbacks.get(channel)?.({ index: index++, message });
  ${fakeBridgeInstall}
})();`;

async function openSync(logSize = 0) {
  const guarded = await guardedPage(browser.context, { initScript: bridge(logSize) });
  await guarded.page.setViewportSize({ width: 1280, height: 800 });
  await guarded.page.goto(server.url + "/");
  await guarded.page.getByTestId("app").waitFor();
  await guarded.page.getByTestId("sync-toggle").click();
  return guarded;
}
const calls = (page, command) => page.evaluate((c) => (window.__calls ?? []).filter((x) => x.command === c), command);

async function createJob(page) {
  await page.getByTestId("empty-sync").getByRole("button", { name: "New sync job" }).click();
  const dialog = page.getByRole("dialog", { name: "New sync job" });
  await dialog.getByLabel("Bucket", { exact: true }).fill("photos");
  await dialog.getByLabel("Folder in the bucket (prefix)", { exact: true }).fill("bar");
  await dialog.getByTestId("sync-job-pick-folder").click();
  await dialog.getByTestId("sync-job-folder").getByText("/home/me/Reports").waitFor();
  await dialog.getByRole("radio", { name: /^Two-way/ }).check();
  await dialog.getByLabel("Check every", { exact: true }).fill("15");
  if (shots) await page.screenshot({ path: `${shots}/sync-job-dialog.png` });
  await dialog.getByRole("button", { name: "Create job" }).click();
  await dialog.waitFor({ state: "detached" });
}

describe("the sync view", () => {
  it("makes a job that sends exactly the form's fields, then shows it with its live log", async () => {
    const { page, check } = await openSync();
    await page.getByTestId("empty-sync").waitFor();
    assert.equal(
      await page.locator(".sync__note").textContent(),
      "Enabled jobs keep running while the window is closed. Quit Quorvane from its system tray icon to stop them.",
    );
    if (shots) await page.screenshot({ path: `${shots}/sync-empty.png` });
    await createJob(page);
    assert.deepEqual((await calls(page, "sync_jobs_create")).map((c) => c.args.request), [
      { accountContextId: "acct-1", bucket: "photos", prefix: "bar/", folder: "grant-7", direction: "TwoWay", intervalSecs: 900, enabled: true },
    ]);
    await page.getByText("Nothing in the log yet. Entries appear as cycles run.").waitFor();
    await page.evaluate(() => {
      const e = (seq, kind, level, extra) => ({ event: "LogAppended", jobId: "job-1", entry: { seq, at: 1765000000000 + seq, jobId: "job-1", level, kind, ...extra } });
      window.__sync({ event: "StatusChanged", jobId: "job-1", status: { jobId: "job-1", state: "Waiting", waitingReason: "FolderUnavailable",
        lastRunStartedAt: null, lastRunFinishedAt: null, lastSuccessAt: null, nextRunAt: null, pending: 0, inFlight: 0, failedFiles: 0, conflicts: 0, lastError: null } });
      window.__sync(e(1, "CycleStarted", "Info", {}));
      window.__sync(e(2, "Uploaded", "Info", { path: "bar/a.pdf", bytes: 2048 }));
      window.__sync(e(3, "CycleFailed", "Error", { error: { kind: "AccessDenied", message: "Listing refused" } }));
    });
    await page.getByTestId("sync-job-waiting").getByText("Waiting \u2014 folder unavailable").waitFor();
    const body = page.getByTestId("sync-log-body");
    await body.getByRole("listitem").nth(2).waitFor();
    assert.deepEqual(await body.locator(".sync-log__kind").allTextContents(), ["Cycle failed", "Uploaded", "Cycle started"]);
    if (shots) await page.screenshot({ path: `${shots}/sync-job-log.png` });
    await page.getByRole("group", { name: "Log filter" }).getByRole("button", { name: "Problems" }).click();
    assert.deepEqual(await body.locator(".sync-log__kind").allTextContents(), ["Cycle failed"]);
    if (shots) await page.screenshot({ path: `${shots}/sync-problems.png` });

    await page.locator(".sync-job__actions").getByRole("button", { name: "Remove" }).click();
    await page.getByRole("dialog", { name: "Stop syncing this folder?" }).getByRole("button", { name: "Stop syncing" }).click();
    await page.getByTestId("empty-sync").waitFor();
    assert.deepEqual((await calls(page, "sync_jobs_remove")).map((c) => c.args.request), [{ jobId: "job-1" }]);
    check();
  });

  it("shows which toggles are on: the title bar's Sync and Split view, and the log filter's choice", async () => {
    const { page, check } = await openSync();
    await createJob(page);
    await page.getByText("Nothing in the log yet. Entries appear as cycles run.").waitFor();
    // Away from every button, so no hover colour takes part.
    await page.mouse.move(640, 700);
    const look = (locator) => locator.evaluate((el) => {
      const s = getComputedStyle(el);
      return `${s.backgroundColor} ${s.borderTopColor} ${s.boxShadow}`;
    });
    const filter = page.getByRole("group", { name: "Log filter" });
    const cases = [
      ["title bar", page.getByTestId("sync-toggle"), page.getByTestId("split-toggle")],
      ["log filter", filter.getByRole("button", { name: "All" }), filter.getByRole("button", { name: "Problems" })],
    ];
    for (const [where, on, off] of cases) {
      assert.equal(await on.getAttribute("aria-pressed"), "true", where);
      assert.equal(await off.getAttribute("aria-pressed"), "false", where);
      assert.notEqual(await look(on), await look(off), `${where}: a pressed toggle looks pressed`);
    }
    // The other choice takes the pressed look, also while the pointer is still over it.
    const problems = filter.getByRole("button", { name: "Problems" });
    await problems.click();
    const hovered = await look(problems);
    await page.mouse.move(640, 700);
    assert.equal(hovered, await look(problems));
    assert.notEqual(await look(problems), await look(filter.getByRole("button", { name: "All" })));
    check();
  });

  it("keeps a long log virtual and pages it back one request at a time as it scrolls", async () => {
    const { page, check } = await openSync(5000);
    await createJob(page);
    const body = page.getByTestId("sync-log-body");
    await body.getByRole("listitem").first().waitFor();
    for (let i = 0; i < 12; i++) {
      await body.evaluate((el) => (el.scrollTop = el.scrollHeight));
      await page.waitForTimeout(40);
    }
    await page.waitForFunction(() => (window.__calls ?? []).filter((c) => c.command === "sync_log_get").length >= 4);
    const pages = (await calls(page, "sync_log_get")).map((c) => c.args.request.beforeSeq);
    assert.equal(pages[0], null);
    // Each page starts below the one before: no request was sent while another was out.
    for (let i = 1; i < pages.length; i++) assert.equal(pages[i], 5000 - 100 * i + 1);
    assert.ok((await body.getByRole("listitem").count()) < 40);
    check();
  });

  it("subscribes to sync once over twenty switches of the view", async () => {
    const { page, check } = await openSync();
    await page.getByTestId("empty-sync").waitFor();
    for (let i = 0; i < 20; i++) await page.getByTestId("sync-toggle").click();
    await page.getByTestId("empty-sync").waitFor();
    assert.equal((await calls(page, "sync_subscribe")).length, 1);
    check();
  });
});
