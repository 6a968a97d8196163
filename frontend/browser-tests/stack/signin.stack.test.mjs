// The Identity Center sign-in in the built page, through build/quorvane-ipc against the project's
// sign-in fake (OIDC, portal and STS on loopback), with the real Secret Service.
import { before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { guardedPage } from "../support.mjs";
import { fakeStackSuite } from "./fakeStackSuite.mjs";
import { driverHome } from "./peers.mjs";
import { attachRelay, startDriver } from "./relay.mjs";

const program = process.env.QV_IPC_DRIVER;
const startUrl = "https://example.awsapps.com/start";
const accounts = [
  { accountId: "111122223333", accountName: "Development", emailAddress: "d@example.com", roles: ["Admin", "ReadOnly"] },
  { accountId: "444455556666", emailAddress: "p@example.com", roles: ["Deploy"] },
];
const suite = fakeStackSuite();

async function control(path, body) {
  const answer = await fetch(`${suite.stack.sso}/__fake/${path}`, { method: "POST", body: JSON.stringify(body) });
  assert.equal(answer.status, 200, `${path}: ${await answer.text()}`);
}

// Every page call and its answer is kept in window.__calls, for the flow ids the core gave.
const recordCalls = `(() => {
  const bridge = window.__QUORVANE_IPC__;
  const invoke = bridge.invoke.bind(bridge);
  bridge.invoke = (command, args, key) => {
    const call = { command, args };
    (window.__calls ||= []).push(call);
    return invoke(command, args, key).then((ok) => { call.ok = ok; return ok; }, (err) => { call.err = err; throw err; });
  };
})();`;

async function openSignIn() {
  const home = driverHome();
  const driver = startDriver(program, {
    env: home.env,
    args: ["--sso-oidc-endpoint", suite.stack.sso, "--sso-portal-endpoint", suite.stack.sso, "--sts-endpoint", suite.stack.sts, "--sso-cache-off"],
  });
  suite.cleanups.push(async () => {
    driver.kill();
    home.remove();
  });
  const guarded = await guardedPage(suite.browser.context);
  await attachRelay(guarded.page, driver);
  await guarded.page.addInitScript(recordCalls);
  await guarded.page.setViewportSize({ width: 1280, height: 800 });
  await guarded.page.goto(suite.server.url + "/");
  await guarded.page.getByText("No accounts yet. Add one to start browsing", { exact: false }).waitFor();
  await guarded.page.getByRole("button", { name: "Add account" }).first().click();
  const dialog = guarded.page.getByRole("dialog", { name: "Add account" });
  await dialog.getByRole("tab", { name: "Identity Center" }).click();
  await dialog.getByLabel("Start URL").fill(startUrl);
  await dialog.getByLabel("Identity Center region").fill("us-east-1");
  return { ...guarded, driver, dialog };
}

const answers = (page, command) =>
  page.evaluate((c) => (window.__calls ?? []).filter((x) => x.command === c).map((x) => ({ request: x.args.request, ok: x.ok, err: x.err })), command);

describe("Identity Center sign-in through the real core", () => {
  before(() => control("sso/accounts", { accounts }));

  it("signs in through the browser, lists the roles and adds two of them as two accounts", async () => {
    await control("sso/settings", { auto_approve: true });
    const { page, check, driver, dialog } = await openSignIn();
    await dialog.getByLabel("Region (optional)").fill("eu-west-2");
    await dialog.getByRole("button", { name: "Continue in browser" }).click();
    await dialog.getByRole("group", { name: "Waiting for you to approve the sign-in" }).waitFor();
    // The core opened the sign-in in "the browser"; this one approves it and follows the
    // redirect to the core's loopback listener.
    // It opens the browser off its own threads; a loaded machine may take a while.
    for (let i = 0; i < 2400 && driver.browserUrls.length === 0; i++) await new Promise((ok) => setTimeout(ok, 25));
    assert.equal(driver.browserUrls.length, 1);
    const visit = await fetch(driver.browserUrls[0]);
    assert.equal(visit.status, 200);

    const roles = dialog.getByRole("group", { name: "Roles to add" });
    await roles.waitFor();
    assert.deepEqual(await roles.locator("label").allTextContents(), [
      "Development · 111122223333 · Admin",
      "Development · 111122223333 · ReadOnly",
      "444455556666 · 444455556666 · Deploy",
    ]);
    await roles.getByRole("checkbox").nth(1).check();
    await roles.getByRole("checkbox").nth(2).check();
    await dialog.getByRole("button", { name: "Add 2 accounts" }).click();
    await dialog.waitFor({ state: "detached" });

    const added = await answers(page, "accounts_add");
    const common = { source: "Sso", startUrl, ssoRegion: "us-east-1", region: "eu-west-2" };
    assert.deepEqual(added.map((a) => a.request), [
      { ...common, displayName: "Development · ReadOnly", accountId: "111122223333", roleName: "ReadOnly" },
      { ...common, displayName: "444455556666 · Deploy", accountId: "444455556666", roleName: "Deploy" },
    ]);
    assert.deepEqual(added.map((a) => [a.ok?.source, a.ok?.region]), [["Sso", "eu-west-2"], ["Sso", "eu-west-2"]]);
    const items = page.locator("#app-sidebar .account");
    await page.waitForFunction(() => document.querySelectorAll("#app-sidebar .account").length === 2);
    assert.deepEqual(await page.locator("#app-sidebar .account__name").allTextContents(), ["Development · ReadOnly", "444455556666 · Deploy"]);
    // The last one added opens in the pane, which connects it with the role's credentials.
    await items.nth(1).locator(".badge--ok", { hasText: "Connected" }).waitFor();
    assert.match(await items.nth(1).textContent(), /IAM Identity Center/);
    assert.deepEqual(await answers(page, "sso_cancel"), []);
    check();
    assert.equal(driver.failure, null);
  });

  it("a code sign-in abandoned by closing the dialog is cancelled in the core", async () => {
    await control("sso/settings", { auto_approve: false });
    const { page, check, driver, dialog } = await openSignIn();
    await dialog.getByRole("button", { name: "Use a code instead" }).click();
    const code = await dialog.getByTestId("sso-user-code").textContent();
    assert.match(code, /^[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    const [start] = await answers(page, "sso_start");
    assert.deepEqual(start.request, { startUrl, ssoRegion: "us-east-1", mode: "deviceCode" });
    await page.waitForFunction(() => (window.__calls ?? []).some((c) => c.command === "sso_poll" && c.ok?.state === "Pending"));
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction(() => (window.__calls ?? []).some((c) => c.command === "sso_cancel" && "ok" in c));
    assert.deepEqual((await answers(page, "sso_cancel")).map((c) => c.request), [{ ssoFlowId: start.ok.ssoFlowId }]);
    // Approved afterwards, the flow is gone all the same.
    await control("sso/approve", {});
    const late = await page.evaluate((id) => window.__QUORVANE_IPC__.invoke("sso_poll", { request: { ssoFlowId: id } }, "relay-invoke-key").then(
      (ok) => ({ ok }), (err) => ({ err })), start.ok.ssoFlowId);
    assert.deepEqual(late, { err: { kind: "InvalidInput", field: "ssoFlowId", message: "That sign-in is no longer in progress. Start again." } });
    check();
    assert.equal(driver.failure, null);
  });
});
