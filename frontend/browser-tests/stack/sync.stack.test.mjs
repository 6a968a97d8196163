// The sync view through the real core and the project's S3 fake: a job made in the view is
// stored with exactly the form's fields, and removing it leaves every file and object.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fakeStackSuite } from "./fakeStackSuite.mjs";

const suite = fakeStackSuite();
const { fake } = suite;

describe("sync jobs through the real core", () => {
  it("makes a job with the form's fields and removes it, leaving every file and object", async () => {
    await fake("s3/buckets", { name: "syncs" });
    await fake("s3/objects", { bucket: "syncs", key: "bar/kept.txt", body: "kept" });
    const folder = mkdtempSync(join(tmpdir(), "qv-sync-"));
    suite.cleanups.push(async () => rmSync(folder, { recursive: true, force: true }));
    writeFileSync(join(folder, "local.txt"), "local");

    const { page, check, driver } = await suite.connectedWindow("Fake sync");
    const sent = [];
    const call = driver.call.bind(driver);
    driver.call = (command, args) => {
      sent.push({ command, request: args.request });
      return call(command, args);
    };

    await page.getByTestId("sync-toggle").click();
    await page.getByTestId("empty-sync").getByRole("button", { name: "New sync job" }).click();
    const dialog = page.getByRole("dialog", { name: "New sync job" });
    await dialog.getByLabel("Bucket", { exact: true }).fill("syncs");
    await dialog.getByLabel("Folder in the bucket (prefix)", { exact: true }).fill("bar");
    driver.pick([folder]);
    await dialog.getByTestId("sync-job-pick-folder").click();
    await dialog.getByTestId("sync-job-folder").filter({ hasText: folder }).waitFor();
    await dialog.getByRole("checkbox", { name: "Run this job on its timer" }).uncheck();
    await dialog.getByRole("button", { name: "Create job" }).click();
    await dialog.waitFor({ state: "detached" });

    const created = sent.filter((c) => c.command === "sync_jobs_create").map((c) => c.request);
    assert.equal(created.length, 1);
    assert.deepEqual(Object.keys(created[0]).sort(), ["accountContextId", "bucket", "direction", "enabled", "folder", "intervalSecs", "prefix"]);
    assert.deepEqual({ ...created[0], accountContextId: undefined, folder: undefined }, {
      accountContextId: undefined, bucket: "syncs", prefix: "bar/", folder: undefined, direction: "Upload", intervalSecs: 300, enabled: false,
    });
    const job = page.getByRole("list", { name: "Sync jobs" }).locator(".sync-job");
    await job.filter({ hasText: "syncs/bar/" }).waitFor();
    assert.equal(await page.getByTestId("sync-job-state").textContent(), "Disabled");

    await page.locator(".sync-job__actions").getByRole("button", { name: "Remove" }).click();
    await page.getByRole("dialog", { name: "Stop syncing this folder?" }).getByRole("button", { name: "Stop syncing" }).click();
    await page.getByTestId("empty-sync").waitFor();
    assert.deepEqual(await suite.bucketKeys("syncs"), ["bar/kept.txt"]);
    assert.ok(existsSync(join(folder, "local.txt")));
    assert.equal(readFileSync(join(folder, "local.txt"), "utf8"), "local");
    check();
  });
});
