// The built page in Chromium deleting, uploading and downloading through the real core, against
// the project's S3 fake: a folder deleted after its typed name, with progress held at the fake
// between two batches and keys the fake refuses one by one; a folder uploaded through a picked
// grant and downloaded into a picked folder; picked and dropped files uploaded, then downloaded.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fakeStackSuite } from "./fakeStackSuite.mjs";
import { openBucket } from "./window.mjs";

const suite = fakeStackSuite();
const { fake, bucketKeys } = suite;

const open = () => suite.connectedWindow("Fake files");
// The label the window gives the account: its name, the AWS account and the region.
const label = "Fake files (111122223333) \u00b7 us-east-1";
const note = (page) => page.getByTestId("pane-action-note");

async function until(what, predicate) {
  // Polls a condition that the core reaches on its own; the bound only names a hang.
  for (let tries = 0; tries < 1200; tries++) {
    const value = await predicate();
    if (value) return value;
    await new Promise((ok) => setTimeout(ok, 100));
  }
  throw new Error(`gave up waiting for ${what}`);
}

describe("files through the real core and the S3 fake", () => {
  it("deletes a folder once its name is typed, with progress and the keys the service refused", async () => {
    await fake("s3/buckets", { name: "deletes" });
    await fake("s3/generate", { bucket: "deletes", prefix: "batch/", count: 1200, size: 5, digits: 6 });
    await fake("s3/objects", { bucket: "deletes", key: "keep.txt", body: "kept" });
    const { ids: [, , held] } = await fake("faults", {
      rules: [
        { operation: "DeleteObjectsKey", bucket: "deletes", key: "batch/000007", code: "AccessDenied", message: "Denied by a test rule." },
        { operation: "DeleteObjectsKey", bucket: "deletes", key: "batch/000011", code: "InvalidObjectState", message: "Refused by a test rule." },
        // The second batch waits at the fake until the first batch's progress has been read.
        { operation: "DeleteObjects", bucket: "deletes", attempt: 2, action: "stall", seconds: 25 },
      ],
    });
    const { page, check } = await open();
    await openBucket(page, "deletes");
    const folder = page.locator('[data-key="batch/"]');
    await folder.waitFor();
    // The size cell selects the row; the name would open the folder.
    await folder.locator(".cell--num").click();
    await page.keyboard.press("Delete");

    const dialog = page.getByRole("dialog", { name: "Delete 1,200 objects?" });
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId("delete-count").textContent(), "1,200 objects \u00b7 6.0 kB");
    assert.equal(await dialog.getByTestId("delete-folders").textContent(), "Includes everything inside batch/.");
    assert.match(await dialog.getByTestId("delete-samples").textContent(), /batch\/000000.*and 1,1\d\d more$/);
    const confirm = dialog.getByRole("button", { name: "Delete", exact: true });
    const phrase = dialog.getByLabel("Type batch to confirm");
    await phrase.fill("Batch");
    assert.equal(await confirm.isDisabled(), true, "a phrase in the wrong case does not confirm");
    await phrase.fill("batch");
    await confirm.click();

    const banner = page.getByTestId("delete-status");
    await banner.filter({ hasText: "1,000 of 1,200 objects \u00b7 2 objects refused" }).waitFor();
    assert.match(await banner.textContent(), /^Deleting 1,200 objects/);
    assert.equal(await banner.getByRole("progressbar", { name: "Delete progress" }).getAttribute("aria-valuenow"), "83");
    if (process.env.QV_SCREENSHOTS) await page.screenshot({ path: `${process.env.QV_SCREENSHOTS}/stack-delete-progress.png` });
    await fake("faults/release", { id: held });

    const result = page.getByRole("dialog", { name: "Some objects were not deleted" });
    await result.waitFor();
    assert.equal(await banner.count(), 0);
    assert.match(await result.textContent(), /1,198 objects deleted\. 2 objects could not be deleted/);
    const failures = await result.getByTestId("delete-failures").locator("li").allTextContents();
    assert.deepEqual(failures, [
      `batch/000007This account isn't allowed to delete it (${label}).Denied by a test rule.`,
      "batch/000011S3 refused this one. Its own message is below.Refused by a test rule.",
    ]);
    if (process.env.QV_SCREENSHOTS) await page.screenshot({ path: `${process.env.QV_SCREENSHOTS}/stack-delete-result.png` });
    await result.getByRole("button", { name: "Close" }).click();
    await result.waitFor({ state: "detached" });

    assert.deepEqual(await bucketKeys("deletes"), ["batch/000007", "batch/000011", "keep.txt"]);
    // The finished delete lists the folder again: what stayed is still there.
    await page.locator('[data-key="keep.txt"]').waitFor();
    await page.locator('[data-key="batch/"]').waitFor();
    check();
  });

  it("deletes an object of a versioned bucket behind a marker, then brings it back by removing the marker", async () => {
    await fake("s3/buckets", { name: "history", versioning: "Enabled" });
    await fake("s3/objects", { bucket: "history", key: "report.txt", body: "first draft" });
    await fake("s3/objects", { bucket: "history", key: "other.txt", body: "stays" });
    const { page, check } = await open();
    await openBucket(page, "history");
    await page.locator('[data-key="report.txt"] .cell--num').click();
    await page.keyboard.press("Delete");
    const dialog = page.getByRole("dialog", { name: "Delete 1 object?" });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /Delete markers will be added\. Previous versions are kept and can be restored\./);
    assert.equal(await dialog.getByRole("textbox").count(), 0, "one object asks for no typed phrase");
    await dialog.getByRole("button", { name: "Delete", exact: true }).click();
    await note(page).filter({ hasText: "Deleted 1 object." }).waitFor();
    await page.locator('[data-key="report.txt"]').waitFor({ state: "detached" });

    await page.getByRole("checkbox", { name: "Show deleted objects" }).check();
    const gone = page.locator('[data-key="report.txt"]');
    await gone.getByText("Deleted").waitFor();
    await gone.dblclick();
    const details = page.getByRole("complementary", { name: "Object details" });
    const versions = details.getByRole("region", { name: "Versions" });
    await versions.getByRole("checkbox").nth(1).waitFor();
    await versions.getByRole("checkbox", { name: /^Delete marker .*latest/ }).check();
    await versions.getByRole("button", { name: "Restore (remove delete marker)" }).click();
    const restore = page.getByRole("dialog", { name: "Remove 1 delete marker?" });
    await restore.waitFor();
    assert.match(await restore.textContent(), /Removing the delete marker brings the object back/);
    // Nothing is lost for good, so nothing is typed: the core's phrase goes with the press.
    const remove = restore.getByRole("button", { name: "Remove delete marker" });
    assert.equal(await remove.isDisabled(), false);
    assert.equal(await restore.getByLabel(/to confirm/).count(), 0);
    assert.doesNotMatch(await restore.textContent(), /for good|can't be undone/);
    await remove.click();
    await note(page).filter({ hasText: "Removed 1 delete marker. The object is back in the listing." }).waitFor();
    // The listing and the open details were fetched again: the object is current, with one version left.
    await page.locator('[data-key="report.txt"]').filter({ hasNotText: "Deleted" }).locator(".cell--num", { hasText: "11 B" }).waitFor();
    await details.getByTestId("details-facts").waitFor();
    const objects = (await fake("s3/state")).buckets.history.objects;
    assert.deepEqual(objects["report.txt"].map((v) => v.delete_marker), [false]);
    check();
  });

  it("shows the outcome of F5, a download and a delete on screen for a few seconds, and keeps it in the status line", async () => {
    await fake("s3/buckets", { name: "outcomes" });
    await fake("s3/objects", { bucket: "outcomes", key: "plan.txt", body: "the plan" });
    await fake("s3/objects", { bucket: "outcomes", key: "spare.txt", body: "spare" });
    const { page, check, driver, home } = await open();
    await openBucket(page, "outcomes");
    const shown = page.getByTestId("pane-note-shown");
    const grid = await page.getByTestId("object-grid").boundingBox();
    // Seen where the rows are, on top of them, and gone again on its own while the status line keeps it.
    const seen = async (text) => {
      await shown.filter({ hasText: text }).waitFor();
      const box = await shown.boundingBox();
      assert.ok(box.width > 100 && box.height > 16, `the note is drawn: ${JSON.stringify(box)}`);
      assert.ok(box.y > grid.y && box.y + box.height <= grid.y + grid.height, "the note sits over the listing");
      assert.equal(await note(page).textContent(), text);
      await shown.waitFor({ state: "detached", timeout: 60_000 });
      assert.equal(await note(page).textContent(), text);
    };

    await page.locator('[data-key="plan.txt"] .cell--num').click();
    await page.keyboard.press("F5");
    await seen("Copying between folders needs split view. Turn it on with the Split view button (Ctrl+\\), then open a bucket in the second pane.");
    if (process.env.QV_SCREENSHOTS) await page.screenshot({ path: `${process.env.QV_SCREENSHOTS}/stack-note-shown.png` });

    const target = join(home.env.HOME, "kept");
    mkdirSync(target);
    driver.pick([target]);
    await page.getByRole("button", { name: "Download…" }).click();
    const download = page.getByRole("dialog", { name: "Download to this folder?" });
    await download.getByRole("button", { name: "Download" }).click();
    await seen("Queued 1 item for download.");

    await page.locator('[data-key="spare.txt"] .cell--num').click();
    await page.keyboard.press("Delete");
    await page.getByRole("dialog", { name: "Delete 1 object?" }).getByRole("button", { name: "Delete", exact: true }).click();
    await seen("Deleted 1 object.");
    check();
  });

  it("lists the folder again once uploads into it complete, without a refresh", async () => {
    await fake("s3/buckets", { name: "arrivals" });
    await fake("s3/objects", { bucket: "arrivals", key: "inbox/", body: "" });
    const { page, check, driver, home } = await open();
    const local = join(home.env.HOME, "outgoing");
    mkdirSync(local);
    const names = ["u1.txt", "u2.txt", "u3.txt"];
    for (const name of names) writeFileSync(join(local, name), `upload ${name}`);
    await openBucket(page, "arrivals");
    await page.locator('[data-key="inbox/"] .row__folder').click();
    await page.getByText("This folder is empty.").waitFor();

    driver.pick(names.map((n) => join(local, n)));
    await page.getByRole("button", { name: "Upload…" }).click();
    await page.getByRole("menuitem", { name: "Upload files…" }).click();
    await page.getByRole("dialog", { name: "Upload 3 items to the bucket?" }).getByRole("button", { name: "Upload" }).click();
    const panel = page.getByRole("region", { name: "Transfers" });
    await panel.getByTestId("transfer-row").and(page.locator('[data-state="Completed"]')).nth(2).waitFor();
    for (const name of names) await page.locator(`[data-key="inbox/${name}"]`).waitFor();
    assert.equal(await page.getByText("This folder is empty.").count(), 0);
    check();
  });

  it("uploads a folder through a picked grant, then downloads it into a picked folder", async () => {
    await fake("s3/buckets", { name: "uploads" });
    const { page, check, driver, home } = await open();
    const album = join(home.env.HOME, "pictures", "album");
    mkdirSync(join(album, "sub"), { recursive: true });
    writeFileSync(join(album, "a.txt"), "first file");
    writeFileSync(join(album, "b.txt"), "second");
    writeFileSync(join(album, "sub", "c.txt"), "deeper");

    await openBucket(page, "uploads");
    await page.getByTestId("listing-status").filter({ hasText: "All loaded" }).waitFor();
    driver.pick([album]);
    await page.getByRole("button", { name: "Upload…" }).click();
    await page.getByRole("menuitem", { name: "Upload folder…" }).click();
    const upload = page.getByRole("dialog", { name: "Upload this to the bucket?" });
    await upload.waitFor();
    assert.match(await upload.textContent(), /Uploading into the bucket root\./);
    assert.equal(await upload.getByTestId("confirm-scope").textContent(), `uploads \u00b7 ${label}`);
    assert.deepEqual(await upload.locator("li").allTextContents(), [`${album} (folder)`]);
    await upload.getByRole("button", { name: "Upload" }).click();
    await note(page).filter({ hasText: "Queued 1 item for upload." }).waitFor();
    const uploaded = ["album/a.txt", "album/b.txt", "album/sub/c.txt"];
    await until("the uploads", async () => JSON.stringify(await bucketKeys("uploads")) === JSON.stringify(uploaded));

    await page.getByRole("button", { name: "Refresh" }).click();
    const row = page.locator('[data-key="album/"]');
    await row.waitFor();
    await row.locator(".cell--num").click();
    const target = join(home.env.HOME, "downloads");
    mkdirSync(target);
    driver.pick([target]);
    await page.getByRole("button", { name: "Download…" }).click();
    const download = page.getByRole("dialog", { name: "Download to this folder?" });
    await download.waitFor();
    assert.match(await download.textContent(), new RegExp(`Saving to ${target.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\.`));
    assert.deepEqual(await download.locator("li").allTextContents(), ["album/"]);
    await download.getByRole("button", { name: "Download" }).click();
    await note(page).filter({ hasText: "Queued 1 item for download." }).waitFor();
    const local = (name) => join(target, "album", name);
    const wanted = { "a.txt": "first file", "b.txt": "second", [join("sub", "c.txt")]: "deeper" };
    const arrived = () => Object.entries(wanted).every(([n, text]) => existsSync(local(n)) && readFileSync(local(n), "utf8") === text);
    await until("the downloads", arrived);
    check();
  });

  it("uploads picked files and files dropped onto the window, then downloads two of them", async () => {
    await fake("s3/buckets", { name: "loose" });
    const { page, check, driver, home } = await open();
    const notes = join(home.env.HOME, "notes");
    mkdirSync(notes);
    const files = { "n1.txt": "note one", "n2.txt": "note two!", "d.txt": "dropped" };
    for (const [name, text] of Object.entries(files)) writeFileSync(join(notes, name), text);
    const path = (name) => join(notes, name);

    await openBucket(page, "loose");
    await page.getByTestId("listing-status").filter({ hasText: "All loaded" }).waitFor();
    driver.pick([path("n1.txt"), path("n2.txt")]);
    await page.getByRole("button", { name: "Upload…" }).click();
    await page.getByRole("menuitem", { name: "Upload files…" }).click();
    const upload = page.getByRole("dialog", { name: "Upload 2 items to the bucket?" });
    await upload.waitFor();
    assert.deepEqual(await upload.locator("li").allTextContents(), [path("n1.txt"), path("n2.txt")]);
    await upload.getByRole("button", { name: "Upload" }).click();
    await note(page).filter({ hasText: "Queued 2 items for upload." }).waitFor();
    await until("the picked uploads", async () => (await bucketKeys("loose")).length === 2);

    // The same file twice in one drop is offered once.
    driver.drop([path("d.txt"), path("d.txt")]);
    const dropped = page.getByRole("dialog", { name: "Upload this to the bucket?" });
    await dropped.waitFor();
    assert.deepEqual(await dropped.locator("li").allTextContents(), [path("d.txt")]);
    await dropped.getByRole("button", { name: "Upload" }).click();
    await note(page).filter({ hasText: "Queued 1 item for upload." }).waitFor();
    await until("the dropped upload", async () => JSON.stringify(await bucketKeys("loose")) === JSON.stringify(["d.txt", "n1.txt", "n2.txt"]));

    await page.getByRole("button", { name: "Refresh" }).click();
    for (const [i, key] of ["d.txt", "n2.txt"].entries()) {
      const cell = page.locator(`[data-key="${key}"] .cell--num`);
      await cell.waitFor();
      await cell.click({ modifiers: i === 0 ? [] : ["Control"] });
    }
    const target = join(home.env.HOME, "saved");
    mkdirSync(target);
    driver.pick([target]);
    await page.getByRole("button", { name: "Download 2…" }).click();
    const download = page.getByRole("dialog", { name: "Download to this folder?" });
    await download.waitFor();
    assert.deepEqual(await download.locator("li").allTextContents(), ["d.txt", "n2.txt"]);
    await download.getByRole("button", { name: "Download" }).click();
    await note(page).filter({ hasText: "Queued 2 items for download." }).waitFor();
    const arrived = () => ["d.txt", "n2.txt"].every((n) => existsSync(join(target, n)) && readFileSync(join(target, n), "utf8") === files[n]);
    await until("the downloads", arrived);
    assert.equal(existsSync(join(target, "n1.txt")), false);
    await page.getByRole("region", { name: "Transfers" }).getByTestId("transfer-row").filter({ hasText: "Download" }).first().waitFor();
    check();
  });
});
