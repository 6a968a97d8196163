// The built page in Chromium browsing through the real core, against the project's S3 fake and
// moto: a bucket of 2,500 objects, folders switched while a listing streams, sort and filter,
// details, versions and deleted objects.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { homedir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, serveDirectory, startTogether } from "../support.mjs";
import { stackKeys, startFakeStack, startMoto } from "./peers.mjs";
import { connectedWindow as connectedWindowOf, openBucket } from "./window.mjs";

const program = process.env.QV_IPC_DRIVER;
const dist = process.env.QV_PAGE_DIR ?? fileURLToPath(new URL("../../dist", import.meta.url));
const python = process.env.QV_PYTHON ?? join(process.env.PYENV_ROOT ?? join(homedir(), ".pyenv"), "shims/python3");

// Objects written with the tester's key: 2,500 at the top of "big" beside two folders, and a
// versioned bucket with a key of two versions and one hidden by a delete marker.
const fillScript = `
import boto3, sys
url, key, secret = sys.argv[1:4]
s3 = boto3.client('s3', endpoint_url=url, region_name='us-east-1', aws_access_key_id=key, aws_secret_access_key=secret)
for name in sys.argv[4:]:
    s3.create_bucket(Bucket=name)
for i in range(2500):
    s3.put_object(Bucket='big', Key='obj-%04d.txt' % i, Body=b'x' * (i % 97))
for name in ('dir-a/one.txt', 'dir-a/two.txt', 'dir-b/three.txt'):
    s3.put_object(Bucket='big', Key=name, Body=b'folder')
s3.put_bucket_versioning(Bucket='versioned', VersioningConfiguration={'Status': 'Enabled'})
s3.put_object(Bucket='versioned', Key='doc.txt', Body=b'first')
s3.put_object(Bucket='versioned', Key='doc.txt', Body=b'second version')
s3.put_object(Bucket='versioned', Key='gone.txt', Body=b'soon deleted')
s3.delete_object(Bucket='versioned', Key='gone.txt')
`;

let server;
let browser;
let moto;
let stack;
const cleanups = [];
// Each peer: its S3 endpoint, the keys, and the driver's flags.
const peers = {};

const fill = (url, key, secret, ...create) =>
  execFileSync(python, ["-c", fillScript, url, key, secret, ...create], {
    env: { ...process.env, AWS_EC2_METADATA_DISABLED: "true" },
    stdio: ["ignore", "ignore", "inherit"],
  });

before(async () => {
  assert.ok(program, "QV_IPC_DRIVER names build/quorvane-ipc");
  const [started, failure] = await startTogether([serveDirectory(dist), launchBrowser(), startMoto([], { checkSignatures: false }), startFakeStack()]);
  [server, browser, moto, stack] = started;
  if (failure) throw failure;
  fill(moto.url, moto.key, moto.secret, "big", "versioned");
  fill(stack.s3, stackKeys.key, stackKeys.secret, "big", "versioned");
  peers.moto = { url: moto.url, key: moto.key, secret: moto.secret, args: [] };
  peers.fake = { url: stack.s3, key: stackKeys.key, secret: stackKeys.secret, args: ["--sts-endpoint", stack.sts] };
});
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  await browser?.close();
  await server?.close();
  moto?.stop();
  stack?.stop();
});

const connectedWindow = (peer) => connectedWindowOf({ browser, server, program, peer, cleanups });
const status = (page) => page.getByTestId("listing-status");
const shownKeys = (page) => page.evaluate(() => Array.from(document.querySelectorAll(".objects__body [role=row]")).map((r) => r.dataset.key));

// The fake checks every signature; moto runs here without its check (see startMoto).
const runs = [
  ["the project's S3 fake", "fake", {}],
  ["moto", "moto", {}],
];

for (const [title, peerName, options] of runs) describe(`browsing ${title} through the real core`, () => {
  it("opens a bucket of 2,500 objects, switches folder while it streams, sorts and filters", options, async () => {
    const { page, check } = await connectedWindow(peers[peerName]);
    await openBucket(page, "big");
    // Open a folder as soon as the first rows are there, while the rest may still stream.
    const folder = page.locator('.row__folder', { hasText: "dir-a" });
    await folder.waitFor();
    await folder.click();
    await status(page).filter({ hasText: "All loaded" }).waitFor();
    assert.deepEqual(await shownKeys(page), ["dir-a/one.txt", "dir-a/two.txt"], "nothing of the bucket's top mixes in");
    assert.equal(await page.getByRole("button", { name: "dir-a" }).getAttribute("aria-current"), "page");

    await page.locator(".crumb", { hasText: /^big$/ }).click();
    await page.getByTestId("listing-counts").filter({ hasText: "2 folders · 2,500 objects" }).waitFor();
    await status(page).filter({ hasText: "All loaded" }).waitFor();
    assert.equal(await page.getByRole("grid").getAttribute("aria-rowcount"), "2503");

    await page.getByRole("button", { name: "Size" }).click();
    await page.getByRole("button", { name: "Size" }).click();
    const top = await shownKeys(page);
    assert.deepEqual(top.slice(0, 2), ["dir-b/", "dir-a/"], "folders stay first, their order turned round");
    assert.match(top[2], /^obj-\d{4}\.txt$/);
    const sizeOf = (key) => Number(key.slice(4, 8)) % 97;
    assert.equal(sizeOf(top[2]), 96, "the largest object comes first when descending");

    await page.getByRole("searchbox", { name: "Filter loaded objects by name" }).fill("obj-123");
    await page.getByTestId("listing-counts").filter({ hasText: "(of 2,502 loaded)" }).waitFor();
    assert.equal((await shownKeys(page)).length, 10);

    // Split view: the second pane opens the versioned bucket beside the first.
    await page.getByTestId("split-toggle").click();
    const right = page.locator('section.pane[data-pane="b"]');
    await right.waitFor();
    await right.click();
    await page.locator(".account__name", { hasText: "Moto browse" }).click();
    await openBucket(page, "versioned");
    await right.locator('[data-key="doc.txt"]').waitFor();
    assert.equal(await page.locator("section.pane").count(), 2);
    assert.equal((await page.locator('section.pane[data-pane="a"] .objects__body [role=row]').count()) > 0, true);
    if (process.env.QV_SCREENSHOTS) await page.screenshot({ path: `${process.env.QV_SCREENSHOTS}/stack-split-${peerName}.png` });
    check();
  });

  it("shows an object's details and versions, and a deleted object behind its marker", options, async () => {
    const { page, check } = await connectedWindow(peers[peerName]);
    await openBucket(page, "versioned");
    await status(page).filter({ hasText: "All loaded" }).waitFor();
    await page.getByRole("checkbox", { name: "Show deleted objects" }).check();
    await page.locator('[data-key="doc.txt"]').dblclick();
    const details = page.getByRole("complementary", { name: "Object details" });
    await details.getByTestId("details-facts").waitFor();
    assert.match(await details.getByTestId("details-facts").textContent(), /Size14 B/);
    const versions = details.getByRole("region", { name: "Versions" });
    await versions.getByRole("checkbox").first().waitFor();
    assert.equal(await versions.getByRole("checkbox").count(), 2);
    await versions.getByText("Latest").waitFor();

    const gone = page.locator('[data-key="gone.txt"]');
    await gone.waitFor();
    await gone.getByText("Deleted").waitFor();
    await gone.dblclick();
    await details.getByRole("alert").filter({ hasText: "Object deleted" }).waitFor();
    await details.getByText("Delete marker", { exact: true }).waitFor();
    check();
  });
});
