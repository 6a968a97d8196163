// The sync view under load: the built page in Chromium on a fake bridge, with the selected job's
// log growing by 10,000 LogAppended in one second while 50 jobs' statuses change every 200 ms for
// the whole measured window. Prints
// commits a second (DOM mutation batches of the log and of the job list, counted apart), the
// longest main-thread task (from a Chromium trace), the most log rows in the DOM at once, and what
// scrolling a stored log of 5,000 entries to its end asks of the core.
//
//   node bench/frontend/sync_view_bench.mjs [SECONDS]     (the window, 2 unless given; run.sh builds the page)
import { loadavg } from "node:os";
import { fileURLToPath } from "node:url";
import { guardedPage, launchBrowser, serveDirectory, fakeBridgeInstall } from "../../frontend/browser-tests/support.mjs";

const seconds = Number(process.argv[2] ?? 2);
const dist = process.env.QV_PAGE_DIR ?? fileURLToPath(new URL("../../frontend/dist", import.meta.url));
const jobCount = 50;
const storedEntries = 5000;
const appends = 10000;
const appendMs = 1000;
const statusEveryMs = 200;

// A core of `jobCount` jobs, the first with `storedEntries` log entries; window.__bench drives the
// load on the one sync subscription and keeps the figures the page can see.
const bridge = `(() => {
  const callbacks = new Map();
  let next = 1;
  let channel = null;
  let index = 0;
  const account = { accountContextId: "acct-1", displayName: "Bench", source: "AccessKey", status: "Connected",
    accountId: "111122223333", region: "eu-west-1", endpoint: null, credentialsExpireAt: null, lastConnectedAt: 1,
    plaintextOnDisk: false, sessionOnly: false, locations: [] };
  const status = (jobId, pending) => ({ jobId, state: pending > 0 ? "Transferring" : "Idle", waitingReason: null,
    lastRunStartedAt: null, lastRunFinishedAt: null, lastSuccessAt: 1765000000000, nextRunAt: null, pending, inFlight: 0,
    failedFiles: 0, conflicts: 0, lastError: null });
  const jobs = Array.from({ length: ${jobCount} }, (_, i) => ({ jobId: "job-" + (i + 1), accountContextId: "acct-1",
    bucket: "bucket-" + (i + 1), prefix: "reports/", folderPath: "/home/me/Folder " + (i + 1), direction: "Upload",
    intervalSecs: 300, enabled: true, createdAt: 1, status: status("job-" + (i + 1), 0) }));
  const entry = (seq) => ({ seq, at: 1765000000000 + seq, jobId: "job-1", level: seq % 9 === 0 ? "Warn" : "Info",
    kind: seq % 9 === 0 ? "Skipped" : "Uploaded", path: "reports/2026/file-" + seq + ".pdf", conflictPath: null,
    bytes: 2048, attempt: null, nextRetryAt: null, error: null, counts: null });
  const bench = (window.__bench = { logGets: [], inFlight: 0, mostInFlight: 0 });
  const handlers = {
    app_info: () => ({ appVersion: "0.4.1", ipcContractVersion: "1", os: "linux", arch: "x86_64", trayAvailable: true }),
    settings_get: () => ({ updateCheckEnabled: false, splitView: { on: false, ratio: 0.5 }, keepRunningInTray: true }),
    accounts_list: () => [account],
    buckets_list: () => [],
    sync_jobs_list: () => jobs,
    sync_log_get: (r) => {
      bench.logGets.push(r.beforeSeq);
      bench.mostInFlight = Math.max(bench.mostInFlight, ++bench.inFlight);
      return new Promise((ok) => setTimeout(() => {
        bench.inFlight--;
        const top = r.beforeSeq == null ? ${storedEntries} : r.beforeSeq - 1;
        const out = [];
        for (let seq = top; seq >= 1 && out.length < r.limit; seq--) out.push(entry(seq));
        ok(out);
      }, 5));
    },
    sync_subscribe: (_r, args) => {
      channel = Number(String(args.onEvent).replace("__CHANNEL__:", ""));
      return jobs.map((j) => j.status);
    },
  };
  const send = (message) => callbacks.get(channel)?.({ index: index++, message });
  // ${appends} LogAppended spread over ${appendMs} ms, in the bursts a busy core's channel delivers,
  // and every job's status every ${statusEveryMs} ms, for durationMs.
  bench.load = (durationMs) => new Promise((done) => {
    let seq = ${storedEntries};
    let sent = 0;
    let round = 0;
    const start = performance.now();
    const appends = setInterval(() => {
      const elapsed = performance.now() - start;
      const due = Math.floor(Math.min(elapsed / ${appendMs}, 1) * ${appends});
      for (; sent < due; sent++) send({ event: "LogAppended", jobId: "job-1", entry: entry(++seq) });
      if (elapsed >= durationMs) {
        clearInterval(appends);
        clearInterval(statuses);
        done({ sent, rounds: round });
      }
    }, 4);
    const statuses = setInterval(() => {
      round++;
      for (const job of jobs) send({ event: "StatusChanged", jobId: job.jobId, status: status(job.jobId, round) });
    }, ${statusEveryMs});
  });
  ${fakeBridgeInstall}
})();`;

// Counts mutation batches under the log body and the job list, and samples the log rows held.
const countCommits = () => {
  const counts = { log: 0, jobs: 0, mostRows: 0 };
  const watch = (selector, key) =>
    new MutationObserver(() => {
      counts[key]++;
    }).observe(document.querySelector(selector), { subtree: true, childList: true, characterData: true, attributes: true });
  watch(".sync-log", "log");
  watch(".sync__jobs", "jobs");
  const sample = () => {
    counts.mostRows = Math.max(counts.mostRows, document.querySelectorAll('[data-testid="sync-log-body"] [role="listitem"]').length);
    counts.frame = requestAnimationFrame(sample);
  };
  sample();
  window.__commits = counts;
};

async function longestTask(cdp, during) {
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const finished = new Promise((ok) => cdp.once("Tracing.tracingComplete", ok));
  await cdp.send("Tracing.start", { categories: "toplevel", transferMode: "ReportEvents" });
  const result = await during();
  await cdp.send("Tracing.end");
  await finished;
  const mains = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  let longest = 0;
  let overFifty = 0;
  for (const e of events) {
    if (e.ph !== "X" || !mains.has(`${e.pid}:${e.tid}`)) continue;
    if (e.name !== "ThreadControllerImpl::RunTask" && e.name !== "RunTask") continue;
    const ms = e.dur / 1000;
    longest = Math.max(longest, ms);
    if (ms > 50) overFifty++;
  }
  return { ...result, longest, overFifty };
}

async function openSync(browser, server) {
  const guarded = await guardedPage(browser.context, { initScript: bridge });
  const { page } = guarded;
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(server.url + "/");
  await page.getByTestId("sync-toggle").click();
  await page.getByTestId("sync-log-body").getByRole("listitem").first().waitFor();
  return guarded;
}

const server = await serveDirectory(dist);
const browser = await launchBrowser();
try {
  // Live load.
  const live = await openSync(browser, server);
  await live.page.evaluate(countCommits);
  const cdp = await live.page.context().newCDPSession(live.page);
  const load = await longestTask(cdp, async () => {
    const t0 = Date.now();
    const sent = await live.page.evaluate((ms) => window.__bench.load(ms), seconds * 1000);
    // The trailing render of the last burst.
    await live.page.waitForTimeout(250);
    return { ...sent, wall: (Date.now() - t0) / 1000 };
  });
  const commits = await live.page.evaluate(() => window.__commits);
  const shownFirst = await live.page.getByTestId("sync-log-body").getByRole("listitem").first().getAttribute("aria-label");
  live.check();

  // Paging a stored log by scrolling to its end.
  const stored = await openSync(browser, server);
  const body = stored.page.getByTestId("sync-log-body");
  const end = stored.page.getByText("That is the whole log.");
  const t0 = Date.now();
  while (!(await end.isVisible())) {
    await body.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await stored.page.waitForTimeout(16);
  }
  const paging = await stored.page.evaluate(() => window.__bench);
  const rowsAtEnd = await body.getByRole("listitem").count();
  stored.check();

  const perSecond = (n) => (n / load.wall).toFixed(1);
  console.log(`machine load average: ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  console.log(`live load: ${load.sent} LogAppended in ${appendMs} ms, ${load.rounds} rounds of ${jobCount} statuses, ${load.wall.toFixed(2)} s in all`);
  console.log(`  log panel commits a second:  ${perSecond(commits.log)}   (goal at most 10)`);
  console.log(`  job list commits a second:   ${perSecond(commits.jobs)}   (goal at most 10)`);
  console.log(`  longest main-thread task:    ${load.longest.toFixed(1)} ms, ${load.overFifty} over 50 ms   (goal under 50 ms)`);
  console.log(`  most log rows in the DOM:    ${commits.mostRows}   (goal under 40)`);
  console.log(`  newest row shown at the end: ${shownFirst}`);
  const pagesWithEntries = paging.logGets.filter((b) => b === null || b > 1).length;
  console.log(`scrolling ${storedEntries} stored entries to the end: ${paging.logGets.length} sync_log_get in ${((Date.now() - t0) / 1000).toFixed(2)} s`);
  console.log(`  pages holding entries:       ${pagesWithEntries} (the last request finds the log's end)`);
  console.log(`  most requests out at once:   ${paging.mostInFlight}   (goal 1)`);
  console.log(`  log rows in the DOM at end:  ${rowsAtEnd}`);
} finally {
  await browser.close();
  await server.close();
}
