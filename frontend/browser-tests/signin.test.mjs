// The Identity Center sign-in in Chromium against a shell-like bridge, under the shipped content
// policy: its steps, roles added as accounts, and flows left behind cancelled.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { guardedPage, fakeBridgeInstall, pageSuite } from "./support.mjs";

const shots = process.env.QV_SCREENSHOTS;
const suite = pageSuite();

// A core with no accounts at first. sso_start answers once window.__releaseStart() is called
// (at once when `startAtOnce`); sso_poll answers Pending `pending` times, then the roles.
const bridge = ({ startAtOnce, pending }) => `(() => {
  const callbacks = new Map();
  let next = 1;
  let accounts = [];
  let polls = 0;
  const view = (r, n) => ({ accountContextId: "acct-" + n, displayName: r.displayName, source: "Sso", status: "Disconnected",
    accountId: r.accountId, region: r.region, endpoint: null, credentialsExpireAt: null, lastConnectedAt: null,
    plaintextOnDisk: false, sessionOnly: false, locations: [] });
  const roles = [
    { accountId: "111122223333", accountName: "Development", roleName: "Admin" },
    { accountId: "111122223333", accountName: "Development", roleName: "ReadOnly" },
    { accountId: "444455556666", accountName: null, roleName: "Deploy" },
    { accountId: "111122223333", accountName: "Development", roleName: "Admin" },
  ];
  const handlers = {
    app_info: () => ({ appVersion: "0.4.1", ipcContractVersion: "1", os: "linux", arch: "x86_64", trayAvailable: true }),
    settings_get: () => ({ updateCheckEnabled: false, splitView: { on: false, ratio: 0.5 }, keepRunningInTray: false }),
    accounts_list: () => accounts,
    accounts_add: (r) => { const v = view(r, accounts.length + 1); accounts = [...accounts, v]; return v; },
    accounts_connect: (r) => ({ ...accounts.find((a) => a.accountContextId === r.accountContextId), status: "Connected" }),
    buckets_list: () => [],
    sso_start: (r) => {
      const reply = { ssoFlowId: "sso-" + ((window.__starts = (window.__starts ?? 0) + 1)), flow: r.mode === "deviceCode" ? "DeviceCode" : "AuthorizationCode",
        verificationUri: "https://device.sso.us-east-1.amazonaws.com/", userCode: r.mode === "deviceCode" ? "QRST-WXYZ" : null,
        expiresAt: Date.now() + 600000, pollIntervalSecs: 1 };
      return ${startAtOnce} ? reply : new Promise((ok) => { window.__releaseStart = () => ok(reply); });
    },
    sso_poll: () => (polls++ < ${pending} ? { state: "Pending" } : { state: "Complete", roles }),
    sso_cancel: () => null,
  };
  ${fakeBridgeInstall}
})();`;

async function openAddSso(options) {
  const guarded = await guardedPage(suite.browser.context, { initScript: bridge(options) });
  await guarded.page.setViewportSize({ width: 1200, height: 800 });
  await guarded.page.goto(suite.server.url + "/");
  await guarded.page.getByTestId("app").waitFor();
  await guarded.page.getByRole("button", { name: "Add account" }).first().click();
  const dialog = guarded.page.getByRole("dialog", { name: "Add account" });
  await dialog.getByRole("tab", { name: "Identity Center" }).click();
  return { ...guarded, dialog };
}

const calls = (page, command) =>
  page.evaluate((c) => (window.__calls ?? []).filter((x) => x.command === c).map((x) => x.args.request ?? null), command);
const shot = async (page, name) => {
  if (shots) await page.screenshot({ path: join(shots, name) });
};

async function fillStart(dialog) {
  await dialog.getByLabel("Start URL").fill("https://corp.awsapps.com/start");
  await dialog.getByLabel("Identity Center region").fill("us-east-1");
}

describe("the Identity Center sign-in", () => {
  it("signs in with a code, waits for approval, and adds two roles as two accounts", async () => {
    const { page, check, dialog } = await openAddSso({ startAtOnce: true, pending: 2 });
    const start = dialog.getByRole("button", { name: "Continue in browser" });
    assert.equal(await start.isDisabled(), true);
    await dialog.getByLabel("Region (optional)").fill("eu-west-2");
    await fillStart(dialog);
    await shot(page, "signin-form.png");
    // The panel's fields and buttons belong to no form, so none of them can submit the dialog's.
    assert.deepEqual(await dialog.locator("input, button").evaluateAll((els) =>
      els.filter((el) => el.form !== null).map((el) => el.getAttribute("aria-label") ?? el.labels?.[0]?.textContent ?? el.textContent)),
    ["Display name", "Region (optional)"]);
    await dialog.getByRole("button", { name: "Use a code instead" }).click();

    const waiting = dialog.getByRole("group", { name: "Waiting for you to approve the sign-in" });
    await waiting.waitFor();
    assert.equal(await waiting.evaluate((el) => el === document.activeElement), true);
    assert.equal(await dialog.getByTestId("sso-user-code").textContent(), "QRST-WXYZ");
    assert.match(await waiting.textContent(), /go to https:\/\/device\.sso\.us-east-1\.amazonaws\.com\/ and enter the code\. This request expires at /);
    await shot(page, "signin-waiting.png");

    const roles = dialog.getByRole("group", { name: "Roles to add" });
    await roles.waitFor();
    assert.equal((await calls(page, "sso_poll")).length, 3);
    const boxes = roles.getByRole("checkbox");
    assert.deepEqual(await roles.locator("label").allTextContents(), [
      "Development · 111122223333 · Admin",
      "Development · 111122223333 · ReadOnly",
      "444455556666 · 444455556666 · Deploy",
    ]);
    await boxes.nth(0).check();
    await boxes.nth(2).check();
    await shot(page, "signin-roles.png");
    await dialog.getByRole("button", { name: "Add 2 accounts" }).click();
    await dialog.waitFor({ state: "detached" });

    const common = { source: "Sso", startUrl: "https://corp.awsapps.com/start", ssoRegion: "us-east-1", region: "eu-west-2" };
    assert.deepEqual(await calls(page, "accounts_add"), [
      { ...common, displayName: "Development · Admin", accountId: "111122223333", roleName: "Admin" },
      { ...common, displayName: "444455556666 · Deploy", accountId: "444455556666", roleName: "Deploy" },
    ]);
    const names = page.locator("#app-sidebar .account__name");
    await page.waitForFunction(() => document.querySelectorAll("#app-sidebar .account__name").length === 2);
    assert.deepEqual(await names.allTextContents(), ["Development · Admin", "444455556666 · Deploy"]);
    assert.deepEqual(await calls(page, "sso_cancel"), [], "a finished flow is the core's to end");
    check();
  });

  it("closing the dialog while the browser sign-in waits cancels the flow", async () => {
    const { page, check, dialog } = await openAddSso({ startAtOnce: true, pending: 1000 });
    await fillStart(dialog);
    await dialog.getByRole("button", { name: "Continue in browser" }).click();
    const waiting = dialog.getByRole("group", { name: "Waiting for you to approve the sign-in" });
    await waiting.waitFor();
    assert.match(await waiting.textContent(), /Approve it there, then come back to this window\..*to continue\./);
    await page.waitForFunction(() => (window.__calls ?? []).some((c) => c.command === "sso_poll"));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(await calls(page, "sso_cancel"), [{ ssoFlowId: "sso-1" }]);
    check();
  });

  it("a start answered after the dialog closed is cancelled, and Start over cancels the flow it holds", async () => {
    const { page, check, dialog } = await openAddSso({ startAtOnce: false, pending: 1000 });
    await fillStart(dialog);
    const start = dialog.getByRole("button", { name: "Continue in browser" });
    await start.click();
    assert.equal(await start.isDisabled(), true);
    assert.equal(await dialog.getByRole("button", { name: "Use a code instead" }).isDisabled(), true);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.evaluate(() => window.__releaseStart());
    await page.waitForFunction(() => (window.__calls ?? []).some((c) => c.command === "sso_cancel"));
    assert.deepEqual(await calls(page, "sso_cancel"), [{ ssoFlowId: "sso-1" }]);

    // Again in a new dialog, this time answered, then abandoned with Start over.
    await page.getByRole("button", { name: "Add account" }).first().click();
    await dialog.getByRole("tab", { name: "Identity Center" }).click();
    await fillStart(dialog);
    await dialog.getByRole("button", { name: "Continue in browser" }).click();
    await page.evaluate(() => window.__releaseStart());
    await dialog.getByRole("button", { name: "Start over" }).click();
    await dialog.getByRole("group", { name: "Identity Center sign-in" }).waitFor();
    assert.deepEqual(await calls(page, "sso_cancel"), [{ ssoFlowId: "sso-1" }, { ssoFlowId: "sso-2" }]);
    assert.equal(await dialog.getByLabel("Start URL").inputValue(), "https://corp.awsapps.com/start");
    check();
  });
});
