// The built page in Chromium, talking to the real core through build/quorvane-ipc, against moto
// and the project's STS fake. Runs inside a private D-Bus session with gnome-keyring.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { guardedPage, launchBrowser, serveDirectory, startTogether } from "../support.mjs";
import { driverHome, stackKeys, startFakeStack, startMoto } from "./peers.mjs";
import { attachRelay, startDriver } from "./relay.mjs";

const program = process.env.QV_IPC_DRIVER;
const dist = fileURLToPath(new URL("../../dist", import.meta.url));
let server;
let browser;
let moto;
let stack;
const cleanups = [];

before(async () => {
  assert.ok(program, "QV_IPC_DRIVER names build/quorvane-ipc");
  const [started, failure] = await startTogether([
    serveDirectory(dist),
    launchBrowser(),
    startMoto(["photos", "reports"]),
    startFakeStack(),
  ]);
  [server, browser, moto, stack] = started;
  if (failure) throw failure;
});
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  await browser?.close();
  await server?.close();
  moto?.stop();
  stack?.stop();
});

async function openWindow(stsEndpoint) {
  const home = driverHome();
  const driver = startDriver(program, { env: home.env, args: ["--sts-endpoint", stsEndpoint] });
  cleanups.push(async () => {
    driver.kill();
    home.remove();
  });
  const guarded = await guardedPage(browser.context);
  await attachRelay(guarded.page, driver);
  await guarded.page.setViewportSize({ width: 1280, height: 800 });
  await guarded.page.goto(server.url + "/");
  return { ...guarded, driver };
}

async function addAccessKeyAccount(page, { name, key, secret, endpoint }) {
  await page.getByRole("button", { name: "Add account" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Add account" });
  await dialog.getByRole("tab", { name: "Access key" }).click();
  await dialog.getByLabel("Display name").fill(name);
  await dialog.getByLabel("Access key ID").fill(key);
  await dialog.getByLabel("Secret access key").fill(secret);
  await dialog.getByLabel("Region").fill("us-east-1");
  await dialog.getByText("Custom S3 endpoint").click();
  await dialog.getByLabel("Endpoint URL").fill(endpoint + "/");
  await dialog.getByRole("button", { name: "Add account" }).click();
  await dialog.waitFor({ state: "detached" });
}

describe("accounts through the real core", () => {
  it("adds an access-key account, connects it and lists its buckets", async () => {
    const { page, check, driver } = await openWindow(moto.url);
    await page.getByText("No accounts yet. Add one to start browsing", { exact: false }).waitFor();
    await addAccessKeyAccount(page, { name: "Moto keys", key: moto.key, secret: moto.secret, endpoint: moto.url });

    const account = page.locator(".account", { hasText: "Moto keys" });
    await account.locator(".badge--ok", { hasText: "Connected" }).waitFor();
    assert.match(await account.textContent(), /123456789012 · us-east-1/);
    const buckets = page.locator('section[aria-labelledby="buckets-heading"] .bucket__name');
    await buckets.first().waitFor();
    assert.deepEqual(await buckets.allTextContents(), ["photos", "reports"]);
    // Choosing a bucket opens it in the pane.
    const sidebar = page.locator("#app-sidebar");
    await sidebar.getByRole("button", { name: "reports" }).click();
    assert.equal(await sidebar.getByRole("button", { name: "reports" }).getAttribute("aria-current"), "true");
    // The secret went to the core once and is nowhere in the page afterwards.
    assert.equal(await page.evaluate((s) => document.documentElement.outerHTML.includes(s), moto.secret), false);
    check();
    assert.equal(driver.failure, null);
  });

  it("asks for an MFA code, refuses a wrong one and connects with the right one", async () => {
    const { page, check } = await openWindow(stack.sts);
    await page.getByText("No accounts yet. Add one to start browsing", { exact: false }).waitFor();
    await addAccessKeyAccount(page, { name: "Alice", key: stackKeys.key, secret: stackKeys.secret, endpoint: stack.s3 });
    await page.locator(".account", { hasText: "Alice" }).locator(".badge--ok").waitFor();

    await page.getByRole("button", { name: "Add account" }).first().click();
    const add = page.getByRole("dialog", { name: "Add account" });
    await add.getByRole("tab", { name: "Assume role" }).click();
    await add.getByLabel("Display name").fill("With MFA");
    await add.getByLabel("Credentials to assume from").selectOption({ label: "Alice (111122223333)" });
    await add.getByLabel("Role ARN").fill(stackKeys.mfaRole);
    await add.getByLabel("MFA device serial").fill(stackKeys.mfaSerial);
    await add.getByRole("button", { name: "Add account" }).click();

    // Adding selects the account in the pane, which connects it; the core asks for a code.
    const mfa = page.getByRole("dialog", { name: "Enter your MFA code" });
    await mfa.waitFor();
    assert.match(await mfa.textContent(), /Device: arn:aws:iam::111122223333:mfa\/alice/);
    const field = mfa.getByLabel("Code from your MFA device");
    await field.fill(" 654321 ");
    await mfa.getByRole("button", { name: "Connect" }).click();
    await mfa.getByRole("alert").waitFor();
    assert.equal(await field.inputValue(), "", "the refused code is cleared");
    assert.equal(await mfa.getByRole("button", { name: "Connect" }).isDisabled(), true);

    await field.fill(stackKeys.mfaCode);
    await mfa.getByRole("button", { name: "Connect" }).click();
    await mfa.waitFor({ state: "detached" });
    const role = page.locator(".account", { hasText: "With MFA" });
    await role.locator(".badge--ok", { hasText: "Connected" }).waitFor();
    assert.match(await role.textContent(), /222233334444/);
    check();
  });

  it("names a custom endpoint's host in its errors, and Edit credentials starts from the account's own kind and fields", async () => {
    const { page, check } = await openWindow(stack.sts);
    await page.getByText("No accounts yet. Add one to start browsing", { exact: false }).waitFor();
    // Nothing listens on port 9 of loopback.
    await addAccessKeyAccount(page, { name: "Dead end", key: stackKeys.key, secret: stackKeys.secret, endpoint: "http://127.0.0.1:9" });
    const unreachable = page.locator(".notice", { hasText: "Cannot reach 127.0.0.1:9" });
    await unreachable.first().waitFor();
    assert.equal(await page.getByText("Cannot reach AWS").count(), 0);

    const host = new URL(stack.s3).host;
    await addAccessKeyAccount(page, { name: "Wrong keys", key: "AKIAUNKNOWNKEY000000", secret: "not the secret", endpoint: stack.s3 });
    const refused = page.locator(".notice", { hasText: `${host} rejected the access key` }).first();
    await refused.waitFor();
    await refused.getByRole("button", { name: "Edit credentials" }).click();
    const dialog = page.getByRole("dialog", { name: "Add account" });
    await dialog.waitFor();
    assert.equal(await dialog.getByRole("tab", { name: "Access key" }).getAttribute("aria-selected"), "true");
    assert.equal(await dialog.getByLabel("Display name").inputValue(), "Wrong keys");
    assert.equal(await dialog.getByLabel("Region").inputValue(), "us-east-1");
    assert.equal(await dialog.getByLabel("Endpoint URL").inputValue(), stack.s3);
    assert.equal(await dialog.getByLabel("Endpoint URL").isVisible(), true);
    assert.equal(await dialog.getByLabel("Access key ID").inputValue(), "");
    assert.equal(await dialog.getByLabel("Secret access key").inputValue(), "");
    check();
  });
});
