// The sync view through the real core and the project's S3 fake: a job made in the view is
// stored with exactly the form's fields, an edit sends only what changed, a folder moved away is
// picked again, the window subscribes once however often the view is shown, and removing a job
// leaves every file and object; Run now runs a real cycle to Idle with its live log, a refused
// listing fails the cycle, and a folder found missing waits until it is picked again.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fakeStackSuite } from "./fakeStackSuite.mjs";

const suite = fakeStackSuite();
const { fake } = suite;

async function until(predicate) {
  // Polls what the core reaches on its own; the suite's limit bounds a hang.
  for (;;) {
    const value = await predicate();
    if (value) return value;
    await new Promise((ok) => setTimeout(ok, 100));
  }
}

/** A folder of files ({relative path: text}), removed after the file's tests; mtimes are set a
 *  minute back, since the walk holds back files changed in the last ten seconds. */
function folderWith(files) {
  const folder = mkdtempSync(join(tmpdir(), "qv-sync-"));
  suite.cleanups.push(async () => rmSync(folder, { recursive: true, force: true }));
  const past = new Date(Date.now() - 60_000);
  for (const [path, text] of Object.entries(files)) {
    const file = join(folder, path);
    mkdirSync(join(file, ".."), { recursive: true });
    writeFileSync(file, text);
    utimesSync(file, past, past);
  }
  return folder;
}

/** A connected window, with the page's calls to the core: [{command, request, answer}]. */
async function recordedWindow() {
  const opened = await suite.connectedWindow("Fake sync");
  const sent = opened.driver.pageCalls;
  const requests = (command) => sent.filter((c) => c.command === command).map((c) => c.request);
  return { ...opened, sent, requests };
}

const jobsList = (page) => page.getByRole("list", { name: "Sync jobs" });
const actions = (page) => page.locator(".sync-job__actions");
const stored = async (driver) => (await driver.call("sync_jobs_list", {})).ok;

/** Picks `folder` through the dialog's button, answered by the driver's next file dialog. */
async function pickIn(dialog, driver, folder) {
  driver.pick([folder]);
  await dialog.getByTestId("sync-job-pick-folder").click();
  await dialog.getByTestId("sync-job-folder").filter({ hasText: folder }).waitFor();
}

/** Makes a job in the view: bucket, prefix as typed, folder, the timer checkbox. */
async function createInView(page, driver, { bucket, prefix, folder, enabled }) {
  await page.getByTestId("sync-new-job").click();
  const dialog = page.getByRole("dialog", { name: "New sync job" });
  await dialog.getByLabel("Bucket", { exact: true }).fill(bucket);
  await dialog.getByLabel("Folder in the bucket (prefix)", { exact: true }).fill(prefix);
  await pickIn(dialog, driver, folder);
  if (!enabled) await dialog.getByRole("checkbox", { name: "Run this job on its timer" }).uncheck();
  await dialog.getByRole("button", { name: "Create job" }).click();
  await dialog.waitFor({ state: "detached" });
  await jobsList(page).locator(".sync-job").filter({ hasText: folder }).waitFor();
}

async function editJob(page) {
  await actions(page).getByRole("button", { name: "Edit" }).click();
  const dialog = page.getByRole("dialog", { name: "Edit sync job" });
  await dialog.waitFor();
  return dialog;
}

async function save(dialog) {
  await dialog.getByRole("button", { name: "Save job" }).click();
  await dialog.waitFor({ state: "detached" });
}

/** Turns on a job made without its timer, once its empty log shows, and presses Run now: every
 *  entry of the cycle then arrives on the live channel, after the log's first page. */
async function enableAndRun(page) {
  await page.getByText("Nothing in the log yet. Entries appear as cycles run.").waitFor();
  const enabled = actions(page).getByRole("checkbox", { name: "Enabled" });
  // The box shows the stored job, so it ticks once the core has stored the change.
  await enabled.click();
  await page.getByTestId("sync-job-state").filter({ hasNotText: "Disabled" }).waitFor();
  assert.ok(await enabled.isChecked());
  await actions(page).getByRole("button", { name: "Run now" }).click();
}

/** A window with a job off its timer made in the view for a fresh bucket, whose folder (of these
 *  files) was then moved away to `moved`. */
async function jobWithFolderMoved(bucket, files) {
  await fake("s3/buckets", { name: bucket });
  const folder = folderWith(files);
  const moved = `${folder}-moved`;
  suite.cleanups.push(async () => rmSync(moved, { recursive: true, force: true }));
  const opened = await recordedWindow();
  await opened.page.getByTestId("sync-toggle").click();
  await createInView(opened.page, opened.driver, { bucket, prefix: "", folder, enabled: false });
  renameSync(folder, moved);
  return { ...opened, folder, moved };
}

const logKinds = (page) => page.getByTestId("sync-log-body").locator(".sync-log__kind").allTextContents();
/** The log's rows, newest first, read in one pass: [{kind, text}]. */
const logRows = (page) => page.getByTestId("sync-log-body").getByRole("listitem").evaluateAll((items) =>
  items.map((item) => ({ kind: item.querySelector(".sync-log__kind").textContent, text: item.textContent })));
const showProblems = (page) => page.getByRole("group", { name: "Log filter" }).getByRole("button", { name: "Problems" }).click();

describe("sync jobs through the real core", () => {
  it("makes a job with the form's fields and removes it, leaving every file and object", async () => {
    await fake("s3/buckets", { name: "syncs" });
    await fake("s3/objects", { bucket: "syncs", key: "bar/kept.txt", body: "kept" });
    const folder = folderWith({ "local.txt": "local", "docs/inner.txt": "inner" });

    const { page, check, driver, sent, requests } = await recordedWindow();
    await page.getByTestId("sync-toggle").click();
    await page.getByTestId("empty-sync").getByRole("button", { name: "New sync job" }).click();
    const dialog = page.getByRole("dialog", { name: "New sync job" });
    await dialog.getByLabel("Bucket", { exact: true }).fill("syncs");
    await dialog.getByLabel("Folder in the bucket (prefix)", { exact: true }).fill("bar");
    await pickIn(dialog, driver, folder);
    await dialog.getByRole("checkbox", { name: "Run this job on its timer" }).uncheck();
    await dialog.getByRole("button", { name: "Create job" }).click();
    await dialog.waitFor({ state: "detached" });

    const [account] = (await driver.call("accounts_list", {})).ok;
    const [grant] = sent.filter((c) => c.command === "fs_pick_sync_folder").map((c) => c.answer.ok);
    assert.equal(grant.path, folder);
    assert.deepEqual(requests("sync_jobs_create"), [{
      accountContextId: account.accountContextId, bucket: "syncs", prefix: "bar/", folder: grant.grantId,
      direction: "Upload", intervalSecs: 300, enabled: false,
    }]);
    const job = jobsList(page).locator(".sync-job");
    await job.filter({ hasText: "syncs/bar/" }).waitFor();
    assert.equal(await page.getByTestId("sync-job-state").textContent(), "Disabled");
    const [kept] = await stored(driver);
    assert.deepEqual([kept.folderPath, kept.bucket, kept.prefix, kept.intervalSecs, kept.enabled], [folder, "syncs", "bar/", 300, false]);

    await actions(page).getByRole("button", { name: "Remove" }).click();
    await page.getByRole("dialog", { name: "Stop syncing this folder?" }).getByRole("button", { name: "Stop syncing" }).click();
    await page.getByTestId("empty-sync").waitFor();
    assert.deepEqual(requests("sync_jobs_remove"), [{ jobId: kept.jobId }]);
    assert.deepEqual(await stored(driver), []);
    assert.deepEqual(await suite.bucketKeys("syncs"), ["bar/kept.txt"]);
    assert.equal(readFileSync(join(folder, "local.txt"), "utf8"), "local");
    assert.equal(readFileSync(join(folder, "docs/inner.txt"), "utf8"), "inner");
    check();
  });

  it("sends only the fields an edit changed, and leaves a 90-second timer alone", async () => {
    await fake("s3/buckets", { name: "edits" });
    const folder = folderWith({ "a.txt": "a" });
    const { page, check, driver, requests } = await recordedWindow();
    // Ninety seconds cannot be typed in minutes: the job is made through the driver.
    driver.pick([folder]);
    const grant = (await driver.call("fs_pick_sync_folder", {})).ok;
    const [account] = (await driver.call("accounts_list", {})).ok;
    const made = await driver.call("sync_jobs_create", { request: {
      accountContextId: account.accountContextId, bucket: "edits", prefix: "bar/", folder: grant.grantId,
      direction: "Upload", intervalSecs: 90, enabled: false,
    } });
    const { jobId } = made.ok;
    await page.getByTestId("sync-toggle").click();
    await jobsList(page).locator(".sync-job").filter({ hasText: "Every 2 minutes" }).waitFor();

    const edits = [
      { change: (d) => d.getByRole("radio", { name: /^Download/ }).check(), sent: { jobId, direction: "Download" }, repoint: false },
      { change: (d) => d.getByLabel("Check every", { exact: true }).fill("3"), sent: { jobId, intervalSecs: 180 }, repoint: false },
      { change: (d) => d.getByLabel("Folder in the bucket (prefix)", { exact: true }).fill("/baz"), sent: { jobId, prefix: "baz/" }, repoint: true },
      { change: (d) => d.getByLabel("Bucket", { exact: true }).fill(" edits "), sent: { jobId }, repoint: false },
    ];
    const expected = { direction: "Upload", intervalSecs: 90, prefix: "bar/" };
    for (const [i, edit] of edits.entries()) {
      const dialog = await editJob(page);
      await edit.change(dialog);
      assert.equal(await dialog.getByTestId("sync-job-repoint").count(), edit.repoint ? 1 : 0, `edit ${i}: the repoint notice`);
      await save(dialog);
      assert.deepEqual(requests("sync_jobs_update").at(-1), edit.sent, `edit ${i}`);
      const { jobId: _, ...changed } = edit.sent;
      Object.assign(expected, changed);
      const [job] = await stored(driver);
      assert.deepEqual({ direction: job.direction, intervalSecs: job.intervalSecs, prefix: job.prefix }, expected, `edit ${i}: the stored job`);
    }
    assert.equal(requests("sync_jobs_update").length, edits.length);
    await jobsList(page).locator(".sync-job").filter({ hasText: "edits/baz/" }).filter({ hasText: "Every 3 minutes" }).waitFor();
    check();
  });

  it("takes a folder moved away when it is picked again, sending only the folder", async () => {
    const { page, check, driver, sent, requests, folder, moved } = await jobWithFolderMoved("moves", { "notes.txt": "notes" });

    const dialog = await editJob(page);
    assert.equal(await dialog.getByTestId("sync-job-folder").textContent(), folder);
    await pickIn(dialog, driver, moved);
    await dialog.getByTestId("sync-job-repoint").waitFor();
    await save(dialog);
    const grant = sent.filter((c) => c.command === "fs_pick_sync_folder").at(-1).answer.ok;
    const [job] = await stored(driver);
    assert.deepEqual(requests("sync_jobs_update"), [{ jobId: job.jobId, folder: grant.grantId }]);
    assert.equal(job.folderPath, moved);
    await jobsList(page).locator(".sync-job__end").filter({ hasText: moved }).waitFor();
    assert.equal(readFileSync(join(moved, "notes.txt"), "utf8"), "notes");
    assert.deepEqual(await suite.bucketKeys("moves"), []);
    check();
  });

  it("subscribes to sync once over twenty switches of the view", async () => {
    const { page, check, requests } = await recordedWindow();
    for (let i = 0; i < 20; i++) {
      await page.getByTestId("sync-toggle").click();
      await page.locator("main.sync").waitFor({ state: i % 2 === 0 ? "visible" : "detached" });
    }
    await page.getByTestId("sync-toggle").click();
    await page.getByTestId("empty-sync").waitFor();
    assert.equal(requests("sync_subscribe").length, 1);
    check();
  });

  it("runs a job now to Idle with its last success and a live log of what it did", async () => {
    await fake("s3/buckets", { name: "runs" });
    const folder = folderWith({ "a.txt": "alpha", "docs/b.txt": "bravo!" });
    // A name that is not UTF-8 cannot become a key: the cycle skips it and says so.
    const badName = Buffer.concat([Buffer.from(folder + "/bad-"), Buffer.from([0xff]), Buffer.from(".txt")]);
    writeFileSync(badName, "bad");
    const past = new Date(Date.now() - 60_000);
    utimesSync(badName, past, past);
    const { page, check, driver, requests } = await recordedWindow();
    await page.getByTestId("sync-toggle").click();
    await createInView(page, driver, { bucket: "runs", prefix: "bar", folder, enabled: false });
    await enableAndRun(page);
    const finished = page.getByTestId("sync-log-body").getByRole("listitem").filter({ hasText: "Cycle finished" });
    // Enabling asks for a run too; whichever cycle copied the files reports these counts.
    await finished.filter({ hasText: "2 uploaded, 0 downloaded, 0 conflicts, 1 skipped, 0 failed \u00b7 11 B" }).waitFor();
    await page.getByTestId("sync-job-state").filter({ hasText: /^Idle$/ }).waitFor();
    assert.equal(requests("sync_jobs_run_now").length, 1);
    assert.deepEqual(requests("sync_log_get").map((r) => r.beforeSeq), [null], "the entries came live, not by paging");
    assert.doesNotMatch(await page.locator(".sync-job__meta").nth(1).textContent(), /^Last success \u2014/);
    assert.deepEqual(await suite.bucketKeys("runs"), ["bar/a.txt", "bar/docs/b.txt"]);

    // The cycle that copied the files logged them between its start and its finish; the run
    // asked for after it may be logging too.
    const rows = await logRows(page);
    const kinds = rows.map((r) => r.kind);
    const finish = rows.findIndex((r) => r.kind === "Cycle finished" && r.text.includes("2 uploaded"));
    const start = kinds.indexOf("Cycle started", finish);
    assert.ok(finish >= 0 && start > finish, JSON.stringify(kinds));
    const copying = kinds.slice(finish + 1, start);
    assert.equal(copying.filter((k) => k === "Uploaded").length, 2, JSON.stringify(kinds));
    assert.equal(kinds.at(-1), "Cycle started");
    assert.equal(kinds.filter((k) => k === "Uploaded").length, 2, "no file was uploaded twice");
    assert.equal(kinds.filter((k) => k === "Skipped").length, 1, "a name problem is logged once while it lasts");
    await showProblems(page);
    assert.deepEqual(await logKinds(page), ["Skipped"]);
    check();
  });

  it("shows a refused listing as a failed cycle under Problems, with the waiting notice", async () => {
    await fake("s3/buckets", { name: "refused" });
    await fake("faults", {
      rules: [{ operation: "ListObjectsV2", bucket: "refused", code: "AccessDenied", status: 403, message: "Listing refused by a test rule.", times: 100 }],
    });
    const folder = folderWith({ "a.txt": "alpha" });
    const { page, check, driver } = await recordedWindow();
    await page.getByTestId("sync-toggle").click();
    await createInView(page, driver, { bucket: "refused", prefix: "", folder, enabled: false });
    await enableAndRun(page);

    await page.getByTestId("sync-log-body").locator(".sync-log__kind", { hasText: "Cycle failed" }).waitFor();
    const notice = page.getByTestId("sync-job-waiting");
    // A refusal means the account's keys do not reach the bucket.
    await notice.locator(".notice__title", { hasText: "Waiting \u2014 account not connected" }).waitFor();
    await notice.getByRole("button", { name: "Connect account" }).waitFor();
    await showProblems(page);
    // Enabling asked for a run and so did Run now: each refused cycle is a failure, and nothing else is.
    const problems = await logKinds(page);
    assert.ok(problems.length >= 1 && problems.every((k) => k === "Cycle failed"), JSON.stringify(problems));
    assert.deepEqual(await suite.bucketKeys("refused"), []);
    check();
  });

  it("shows a folder moved away as unavailable, and Edit folder sends only the folder", async () => {
    const { page, check, driver, sent, requests, moved } = await jobWithFolderMoved("gone", { "a.txt": "alpha" });
    await enableAndRun(page);

    const notice = page.getByTestId("sync-job-waiting");
    await notice.locator(".notice__title", { hasText: "Waiting \u2014 folder unavailable" }).waitFor();
    assert.equal(await page.getByTestId("sync-job-state").textContent(), "Waiting \u2014 folder unavailable");
    await notice.getByRole("button", { name: "Edit folder" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit sync job" });
    await pickIn(dialog, driver, moved);
    await save(dialog);
    const grant = sent.filter((c) => c.command === "fs_pick_sync_folder").at(-1).answer.ok;
    const [job] = await stored(driver);
    // The update before it turned the job on.
    assert.deepEqual(requests("sync_jobs_update").at(-1), { jobId: job.jobId, folder: grant.grantId });
    await until(async () => (await suite.bucketKeys("gone")).includes("a.txt"));
    assert.ok(existsSync(join(moved, "a.txt")));
    check();
  });
});
