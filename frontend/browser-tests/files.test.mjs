// The shell's file flows in Chromium against a shell-like bridge: files dropped while a dialog is
// open, uploads without a bucket, and a delete whose progress and cancel the test drives by hand.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { guardedPage, launchBrowser, serveDirectory, fakeBridgeInstall } from "./support.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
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

// Channels are kept by command in window.__channels; window.__emit(command, message) sends on the
// latest one. Calls are kept in window.__calls.
const filesBridge = `(() => {
  const callbacks = new Map();
  const counts = new Map();
  let next = 1;
  window.__channels = {};
  window.__emit = (command, message) => {
    const id = window.__channels[command];
    const index = counts.get(id) ?? 0;
    counts.set(id, index + 1);
    callbacks.get(id)?.({ index, message });
  };
  const account = { accountContextId: "acct-1", displayName: "Work", source: "AccessKey", status: "Connected",
    accountId: "111122223333", region: "eu-west-1", endpoint: null, credentialsExpireAt: null, lastConnectedAt: 1,
    plaintextOnDisk: false, sessionOnly: false, locations: [] };
  const keep = (command, args) => { window.__channels[command] = Number(String(args.onEvent).split(":")[1]); };
  const handlers = {
    app_info: () => ({ appVersion: "0.4.1", ipcContractVersion: "1", os: "linux", arch: "x86_64", trayAvailable: true }),
    settings_get: () => ({ updateCheckEnabled: true, splitView: { on: false, ratio: 0.5 }, keepRunningInTray: false }),
    accounts_list: () => [account, { ...account, accountContextId: "acct-2", displayName: "Home", accountId: "222233334444" }],
    buckets_list: () => [{ name: "photos", region: "eu-west-1", createdAt: 0 }],
    buckets_get_versioning: () => "Unversioned",
    transfers_subscribe: (r, args) => { keep("transfers_subscribe", args); return []; },
    fs_subscribe_drops: (r, args) => { keep("fs_subscribe_drops", args); return null; },
    objects_list: (r, args) => {
      const id = "L" + next;
      const onEvent = Number(String(args.onEvent).split(":")[1]);
      // The folder old/ lists once; afterwards it is gone.
      const listed = (window.__listed ||= {});
      listed[r.prefix] = (listed[r.prefix] ?? 0) + 1;
      const page = r.prefix === "" ? { prefixes: ["old/"], objects: [{ key: "a.jpg", size: 10, lastModified: 1, etag: "e", storageClass: "STANDARD" }] }
        : listed[r.prefix] === 1 ? { prefixes: [], objects: [{ key: r.prefix + "x.jpg", size: 1, lastModified: 1, etag: "e", storageClass: "STANDARD" }] }
        : { prefixes: [], objects: [] };
      setTimeout(() => {
        const send = callbacks.get(onEvent);
        send?.({ index: 0, message: { event: "Page", listingId: id, accountContextId: r.accountContextId, seq: 1, ...page } });
        send?.({ index: 1, message: { event: "Done", listingId: id, accountContextId: r.accountContextId } });
        send?.({ index: 2, end: true });
      }, 0);
      return { listingId: id };
    },
    objects_list_cancel: () => null,
    objects_head: (r) => ({ bucket: r.bucket, key: r.key, size: 10, lastModified: 1, etag: "e", versionId: null, contentType: "image/jpeg",
      storageClass: null, checksum: null, serverSideEncryption: null }),
    objects_list_versions: (r) => ({ truncated: false, versions: [{ key: r.key, versionId: "null", isLatest: true, isDeleteMarker: false,
      size: 10, lastModified: 1, etag: "e", storageClass: "STANDARD" }] }),
    objects_delete_plan: (r) => ({ deletePlanId: "plan-1", mode: "Current", versioning: "Unversioned", recoverable: false,
      objectCount: 4, totalBytes: 40, sampleKeys: ["old/1", "old/2"], prefixes: r.selection.prefixes, confirmationPhrase: null }),
    objects_delete_execute: (r, args) => { keep("objects_delete_execute", args); return { deleteId: "del-1" }; },
    objects_delete_cancel: () => null,
    transfers_enqueue_upload: (r) => r.sources.map((s, i) => ({ transferId: "t" + i })),
  };
  ${fakeBridgeInstall}
})();`;

async function openFiles() {
  const guarded = await guardedPage(browser.context, { initScript: filesBridge });
  await guarded.page.setViewportSize({ width: 1200, height: 800 });
  await guarded.page.goto(server.url + "/");
  await guarded.page.getByTestId("app").waitFor();
  await guarded.page.waitForFunction(() => window.__channels.fs_subscribe_drops !== undefined);
  return guarded;
}
const calls = (page, command) => page.evaluate((c) => (window.__calls ?? []).filter((x) => x.command === c).map((x) => x.args.request), command);
const emit = (page, command, message) => page.evaluate(([c, m]) => window.__emit(c, m), [command, message]);
const grant = (path, isDir = false) => ({ grantId: "g:" + path, path, isDir, size: 1, access: "Read" });
const hint = (page) => page.getByTestId("upload-hint");

async function openPhotos(page) {
  await page.getByRole("button", { name: /^Work/ }).click();
  await page.locator(".bucket", { hasText: "photos" }).click();
  await page.locator('[data-key="a.jpg"]').waitFor();
}

describe("the shell's banner slot", () => {
  it("says in the banner slot where a reopened folder that has gone fell back to, until dismissed", async () => {
    const { page, check } = await openFiles();
    await openPhotos(page);
    await page.locator(".row__folder", { hasText: "old" }).click();
    await page.locator('[data-key="old/x.jpg"]').waitFor();
    await page.getByRole("button", { name: /^Home/ }).click();
    await page.getByTestId("empty-no-bucket").waitFor();
    assert.equal(await page.getByRole("status", { name: "Navigation status" }).textContent(), "");
    await page.getByRole("button", { name: /^Work/ }).click();
    const note = page.locator(".banner-slot").getByTestId("restore-fallback-note");
    await note.waitFor();
    const text = "The folder old/ is no longer available \u2014 showing the bucket root.";
    assert.equal(await note.locator(".banner__title").textContent(), text);
    assert.equal(await page.getByRole("status", { name: "Navigation status" }).textContent(), text);
    await page.locator('[data-key="a.jpg"]').waitFor();
    await page.getByRole("button", { name: "Dismiss the navigation message" }).click();
    await note.waitFor({ state: "detached" });
    assert.equal(await page.getByRole("status", { name: "Navigation status" }).textContent(), "");
    check();
  });
});

describe("the shell's body", () => {
  it("makes room for the details of a lone pane, and not in split view", async () => {
    const { page, check } = await openFiles();
    await openPhotos(page);
    const body = page.locator(".shell__body");
    assert.doesNotMatch(await body.getAttribute("class"), /shell__body--with-details/);
    await page.locator('[data-key="a.jpg"]').dblclick();
    await page.getByRole("complementary", { name: "Object details" }).getByTestId("details-facts").waitFor();
    assert.match(await body.getAttribute("class"), /shell__body--with-details/);
    await page.keyboard.press("Control+Backslash");
    await page.locator(".panes").waitFor();
    assert.doesNotMatch(await body.getAttribute("class"), /shell__body--with-details/);
    check();
  });
});

describe("the shell's window failure", () => {
  it("a clipboard the system refuses is the window's failure", async () => {
    const { page, check } = await openFiles();
    await openPhotos(page);
    await page.evaluate(() => {
      Object.defineProperty(navigator.clipboard, "writeText", { value: () => Promise.reject(new DOMException("Denied.", "NotAllowedError")) });
    });
    await page.locator('[data-key="a.jpg"]').click({ button: "right" });
    await page.getByRole("menuitem", { name: "Copy key" }).click();
    const failure = page.getByTestId("window-action-failure");
    await failure.filter({ hasText: "Could not write to the clipboard. Your system may not allow it." }).waitFor();
    assert.equal(await page.getByTestId("pane-action-note").textContent(), "");
    check();
  });
});

describe("the shell's file flows", () => {
  it("files dropped while a dialog is open wait, and are offered as soon as it closes", async () => {
    const { page, check } = await openFiles();
    await openPhotos(page);
    await page.keyboard.press("Control+Comma");
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.waitFor();
    await emit(page, "fs_subscribe_drops", { event: "Hover" });
    await page.waitForFunction(() => document.querySelector(".shell")?.classList.contains("shell--drop-target"));
    await emit(page, "fs_subscribe_drops", { event: "Dropped", grants: [grant("/home/me/a.txt"), grant("/home/me/trip", true)], rejected: 1 });
    await emit(page, "fs_subscribe_drops", { event: "Dropped", grants: [grant("/home/me/a.txt")], rejected: 0 });
    await hint(page).filter({ hasText: "Finish what is on screen first \u2014 2 items you dropped are waiting. 1 item could not be read and will not be uploaded." }).waitFor();
    assert.equal(await page.evaluate(() => document.querySelector(".shell").classList.contains("shell--drop-target")), false);
    assert.equal(await page.getByRole("status", { name: "Upload status" }).textContent(), await hint(page).locator(".banner__title").textContent());

    await page.keyboard.press("Escape");
    const upload = page.getByRole("dialog", { name: "Upload 2 items to the bucket?" });
    await upload.waitFor();
    assert.equal(await hint(page).count(), 0);
    assert.deepEqual(await upload.locator("li").allTextContents(), ["/home/me/a.txt", "/home/me/trip (folder)"]);
    assert.match(await upload.textContent(), /Uploading into the bucket root\./);
    await upload.getByRole("button", { name: "Upload" }).click();
    await page.getByTestId("pane-action-note").filter({ hasText: "Queued 2 items for upload." }).waitFor();
    assert.deepEqual(await calls(page, "transfers_enqueue_upload"), [
      { accountContextId: "acct-1", bucket: "photos", keyPrefix: "", sources: ["g:/home/me/a.txt", "g:/home/me/trip"], onConflict: "Ask", overwriteConfirmed: false },
    ]);
    check();
  });

  it("an upload or a drop with no bucket open says where to go first, until dismissed", async () => {
    const { page, check } = await openFiles();
    await page.getByTestId("empty-no-account-open").waitFor();
    await page.keyboard.press("Control+u");
    await hint(page).filter({ hasText: "Open a bucket first \u2014 an upload needs somewhere to go." }).waitFor();
    assert.deepEqual(await calls(page, "fs_pick_upload_files"), []);
    await emit(page, "fs_subscribe_drops", { event: "Dropped", grants: [grant("/home/me/b.txt")], rejected: 0 });
    await hint(page).filter({ hasText: "Open a bucket first \u2014 a dropped file needs somewhere to go." }).waitFor();
    await page.getByRole("button", { name: "Dismiss the upload message" }).click();
    await hint(page).waitFor({ state: "detached" });
    // The discarded drop is not offered later.
    await openPhotos(page);
    assert.equal(await page.getByRole("dialog").count(), 0);
    check();
  });

  it("a running delete shows its progress, keeps a second delete out, and ends with its cancelled note", async () => {
    const { page, check } = await openFiles();
    await openPhotos(page);
    await page.locator('[data-key="old/"] .cell--num').click();
    await page.keyboard.press("Delete");
    const confirm = page.getByRole("dialog", { name: "Delete 4 objects?" });
    await confirm.waitFor();
    await confirm.getByRole("button", { name: "Delete", exact: true }).click();
    const banner = page.getByTestId("delete-status");
    await banner.waitFor();
    assert.deepEqual(await calls(page, "objects_delete_execute"), [{ deletePlanId: "plan-1", confirmation: null }]);
    await emit(page, "objects_delete_execute", { event: "Progress", deleteId: "del-1", accountContextId: "acct-1", bucket: "photos", deleted: 1, failed: 0, total: 4 });
    await banner.filter({ hasText: "1 of 4 objects" }).waitFor();

    // A second delete is refused with the reason, both on the toolbar and as a note.
    await page.locator('[data-key="a.jpg"] .cell--num').click();
    const deleteButton = page.getByRole("button", { name: "Delete…" });
    assert.equal(await deleteButton.getAttribute("title"), "A delete is already running. Wait for it to finish, or cancel it first.");
    await page.keyboard.press("Delete");
    await page.getByTestId("pane-action-note").filter({ hasText: "A delete is already running." }).waitFor();
    assert.equal((await calls(page, "objects_delete_plan")).length, 1);

    await banner.getByRole("button", { name: "Cancel delete" }).click();
    await banner.getByRole("button", { name: "Stopping…" }).waitFor();
    assert.equal(await banner.locator(".banner__title").textContent(), "Stopping the delete\u2026");
    assert.deepEqual(await calls(page, "objects_delete_cancel"), [{ deleteId: "del-1" }]);
    await emit(page, "objects_delete_execute", {
      event: "Failed", deleteId: "del-1", accountContextId: "acct-1", bucket: "photos", deleted: 1, failures: [], error: { kind: "Cancelled", message: "Cancelled." },
    });
    await banner.waitFor({ state: "detached" });
    await page.getByTestId("pane-action-note").filter({ hasText: "Delete cancelled \u2014 1 object deleted." }).waitFor();
    assert.equal(await page.getByRole("dialog").count(), 0);
    check();
  });
});
