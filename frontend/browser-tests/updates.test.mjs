// The update banner, the restart dialog and Settings' update rows in Chromium, on the built page
// with a shell-like bridge under the shipped content policy.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { fakeBridgeInstall, guardedPage, pageSuite } from "./support.mjs";

const suite = pageSuite();

// window.__checks holds the answers of the next update checks (source text of functions), in order;
// window.__install the channel of the running install. `transfers` is the queue's first answer.
const bridge = ({ checks, transfers = "[]", install = "new Promise((ok, fail) => { window.__installDone = ok; window.__installFail = fail; })" }) => `(() => {
  const callbacks = new Map();
  let next = 1;
  window.__checks = [${checks.join(", ")}];
  window.__installSends = 0;
  window.__sendInstall = (message) => callbacks.get(window.__install)?.({ index: window.__installSends++, message });
  const handlers = {
    app_info: () => ({ appVersion: "0.4.1", ipcContractVersion: "1.25.0", os: "linux", arch: "x86_64", trayAvailable: true,
      updateEndpoint: "https://updates.example.test/desktop/latest.json",
      licenceTermsAddress: "https://site.example.test/eula", privacyNoticeAddress: "https://site.example.test/privacy" }),
    settings_get: () => ({ updateCheckEnabled: true, splitView: { on: false, ratio: 0.5 }, keepRunningInTray: false }),
    accounts_list: () => [],
    transfers_subscribe: () => (${transfers}),
    updates_check: () => { const answer = window.__checks.shift(); return answer ? answer() : new Promise(() => {}); },
    updates_install: (r, args) => { window.__install = Number(String(args.onEvent).split(":")[1]); window.__installSends = 0; return ${install}; },
    updates_relaunch: () => { window.__relaunched = (window.__relaunched ?? 0) + 1; return new Promise(() => {}); },
  };
  ${fakeBridgeInstall}
})();`;

const offered = (version) =>
  `() => ({ state: "Available", currentVersion: "0.4.1", update: { version: "${version}", notes: "Faster listings.\\nSafer names.", publishedAt: 1714564800000, requiresKeychainReauth: false } })`;
const running = (id) =>
  `{ transferId: "${id}", direction: "Upload", accountContextId: "a", bucket: "photos", key: "${id}.jpg", localPath: "/tmp/${id}.jpg", remappedLocalName: null, destination: null, route: null, failedAt: null, moveRefusal: null, verification: null, state: "Running", bytesDone: 10, bytesTotal: 100, error: null, createdAt: 1 }`;

async function openWindow(options) {
  const guarded = await guardedPage(suite.browser.context, { initScript: bridge(options) });
  await guarded.page.setViewportSize({ width: 1200, height: 800 });
  await guarded.page.goto(suite.server.url + "/");
  await guarded.page.getByTestId("app").waitFor();
  return guarded;
}
const calls = (page, command) => page.evaluate((c) => (window.__calls ?? []).filter((x) => x.command === c), command);
const status = (page) => page.getByRole("status", { name: "Update status" });

describe("the update banner", () => {
  it("goes from the offer through the download to ready, and restarts at once with no transfers", async () => {
    const { page, check } = await openWindow({ checks: [offered("0.5.0")] });
    const banner = page.getByRole("region", { name: "Update" });
    await banner.waitFor();
    assert.equal(await banner.locator(".banner__title").textContent(), "Update available");
    assert.match(await banner.locator(".banner__meta").first().textContent(), /^Quorvane 0\.5\.0, published .+\. You have 0\.4\.1\.$/);
    assert.equal(await banner.locator(".banner__notes").textContent(), "Faster listings.\nSafer names.");
    assert.equal(await status(page).textContent(), "Quorvane 0.5.0 is available.");
    assert.equal((await calls(page, "updates_check")).length, 1);

    await banner.getByRole("button", { name: "Install and restart" }).click();
    await banner.getByText("Starting the download…").waitFor();
    assert.deepEqual((await calls(page, "updates_install")).map((c) => c.args.request), [{ version: "0.5.0" }]);
    assert.equal(await banner.getByRole("button").count(), 0);
    const bar = banner.getByRole("progressbar", { name: "Update download" });

    await page.evaluate(() => {
      window.__sendInstall({ event: "Started", contentLength: 10_000_000 });
      for (let i = 1; i <= 50; i++) window.__sendInstall({ event: "Progress", downloaded: i * 50_000 });
    });
    await banner.getByText("Downloading… 2.5 MB of 10 MB").waitFor();
    assert.equal(await bar.getAttribute("value"), "2500000");
    assert.equal(await status(page).textContent(), "Downloading Quorvane 0.5.0.");
    assert.equal(await banner.locator(".banner__notes").count(), 0);

    await page.evaluate(() => window.__sendInstall({ event: "Verified" }));
    await banner.getByText("Signature verified. Preparing to install…").waitFor();
    await page.evaluate(() => window.__sendInstall({ event: "Installing" }));
    await banner.getByText("Installing…", { exact: true }).waitFor();
    assert.equal(await status(page).textContent(), "Installing the update.");

    await page.evaluate(() => window.__installDone(null));
    await banner.getByText("Quorvane 0.5.0 is installed. Restart to start using it.").waitFor();
    assert.equal(await banner.locator(".banner__title").textContent(), "Update ready");
    assert.equal(await status(page).textContent(), "Quorvane 0.5.0 is installed. Restart to finish.");
    await banner.getByRole("button", { name: "Restart now" }).click();
    await page.waitForFunction(() => window.__relaunched === 1);
    assert.equal(await page.getByRole("dialog").count(), 0);
    check();
  });

  it("with two transfers running, Restart now in the banner and in Settings asks first", async () => {
    const { page, check } = await openWindow({ checks: [offered("0.5.0")], transfers: `[${running("t1")}, ${running("t2")}]`, install: "null" });
    const banner = page.getByRole("region", { name: "Update" });
    await banner.getByRole("button", { name: "Install and restart" }).click();
    await banner.getByRole("button", { name: "Restart now" }).click();
    const dialog = page.getByRole("dialog", { name: "Restart to finish updating?" });
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId("restart-transfers").textContent(), "2 transfers are still in progress. Restarting now cancels them.");
    assert.equal(await dialog.getByTestId("restart-keychain").count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => window.__relaunched ?? 0), 0);

    // Settings' Restart now is the same handler.
    await page.getByTestId("settings-open").click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByRole("button", { name: "Restart now" }).click();
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Restart now" }).click();
    await page.waitForFunction(() => window.__relaunched === 1);
    await dialog.waitFor({ state: "detached" });
    check();
  });

  it("Later hides the banner and its status until another version is offered", async () => {
    const { page, check } = await openWindow({ checks: [offered("0.5.0"), offered("0.5.0"), offered("0.6.0")] });
    const banner = page.getByRole("region", { name: "Update" });
    await banner.getByRole("button", { name: "Later" }).click();
    await banner.waitFor({ state: "detached" });
    assert.equal(await status(page).textContent(), "");
    await page.getByTestId("settings-open").click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByRole("button", { name: "Check now" }).click();
    await settings.getByText(/^Quorvane 0\.5\.0 is available\. Last checked/).waitFor();
    assert.equal(await banner.count(), 0);
    await settings.getByRole("button", { name: "Check now" }).click();
    await settings.getByText(/^Quorvane 0\.6\.0 is available\. Last checked/).waitFor();
    await page.keyboard.press("Escape");
    await banner.waitFor();
    assert.equal(await status(page).textContent(), "Quorvane 0.6.0 is available.");
    check();
  });
});

describe("Settings' update rows", () => {
  it("Check now works after a refused install and offers the newer release", async () => {
    const refused = `Promise.reject({ kind: "UpdateVerificationFailed", message: "A newer release replaced the one checked." })`;
    const { page, check } = await openWindow({ checks: [offered("0.5.0"), offered("0.6.0")], install: refused });
    const banner = page.getByRole("region", { name: "Update" });
    await banner.getByRole("button", { name: "Install and restart" }).click();
    await banner.locator(".banner__title", { hasText: "Update not installed" }).waitFor();
    assert.equal(await banner.getByRole("button", { name: "Try again" }).count(), 0);
    assert.equal(await status(page).textContent(), "The update was not installed.");

    await page.getByTestId("settings-open").click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByText("Quorvane 0.5.0 was not installed.").waitFor();
    assert.equal(
      await settings.getByText(/for new versions once a day/).textContent(),
      "Quorvane checks updates.example.test for new versions once a day. It sends a plain request with no identifiers and nothing about your accounts or files.",
    );
    const checkNow = settings.getByRole("button", { name: "Check now" });
    assert.equal(await checkNow.isEnabled(), true);
    await checkNow.click();
    await settings.getByText(/^Quorvane 0\.6\.0 is available\. Last checked/).waitFor();
    assert.equal((await calls(page, "updates_check")).length, 2);
    await page.keyboard.press("Escape");
    assert.equal(await banner.locator(".banner__title").textContent(), "Update available");
    await banner.getByRole("button", { name: "Install and restart" }).click();
    assert.deepEqual((await calls(page, "updates_install")).map((c) => c.args.request), [{ version: "0.5.0" }, { version: "0.6.0" }]);
    check();
  });
});
