// The app shell in Chromium against a shell-like bridge: window sizes, shortcuts, focus moves
// and the account dialogs, under the shipped content policy.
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

// The bridge keeps its calls in window.__calls; `extra` adds or replaces handlers (source text).
const bridge = (extra = "") => `(() => {
  const callbacks = new Map();
  let next = 1;
  const account = { accountContextId: "acct-1", displayName: "Work", source: "AccessKey", status: "Connected",
    accountId: "111122223333", region: "eu-west-1", endpoint: null, credentialsExpireAt: null, lastConnectedAt: 1,
    plaintextOnDisk: false, sessionOnly: false, locations: [] };
  let accounts = [account];
  const handlers = {
    app_info: () => ({ appVersion: "0.4.1", ipcContractVersion: "1", os: "linux", arch: "x86_64", trayAvailable: true }),
    settings_get: () => ({ updateCheckEnabled: true, splitView: { on: false, ratio: 0.5 }, keepRunningInTray: false }),
    settings_update: (r) => ({ updateCheckEnabled: true, splitView: r.splitView ?? { on: false, ratio: 0.5 }, keepRunningInTray: false }),
    accounts_list: () => accounts,
    buckets_list: () => [{ name: "photos", region: "eu-west-1", createdAt: 0 }],
    accounts_remove: (r) => { accounts = accounts.filter((a) => a.accountContextId !== r.accountContextId); return { cleanupWarning: "The stored key could not be deleted." }; },
    ${extra}
  };
  ${fakeBridgeInstall}
})();`;

async function openShell(width, extra) {
  const guarded = await guardedPage(browser.context, { initScript: bridge(extra) });
  await guarded.page.setViewportSize({ width, height: 800 });
  await guarded.page.goto(server.url + "/");
  await guarded.page.getByTestId("app").waitFor();
  return guarded;
}
const focused = (page) => page.evaluate(() => document.activeElement?.getAttribute("data-testid") ?? document.activeElement?.getAttribute("aria-label"));
const calls = (page, command) => page.evaluate((c) => (window.__calls ?? []).filter((x) => x.command === c), command);
// Each listing answers at once with one page: a folder at the top, a file inside it.
const oneFolderListing = `objects_list: (r, args) => {
        const id = "l" + ((window.__listings = (window.__listings ?? 0) + 1));
        const send = callbacks.get(Number(args.onEvent.split(":")[1]));
        const page = r.prefix === "" ? { prefixes: ["2024/"], objects: [] } : { prefixes: [], objects: [{ key: "2024/a.jpg", size: 5, lastModified: 0, storageClass: null }] };
        setTimeout(() => {
          send({ index: 0, message: { event: "Page", listingId: id, accountContextId: r.accountContextId, seq: 0, ...page } });
          send({ index: 1, message: { event: "Done", listingId: id, accountContextId: r.accountContextId } });
          send({ index: 2, end: true });
        });
        return { listingId: id };
      },
      objects_list_cancel: () => null,
      buckets_get_versioning: () => "Unversioned",`;

describe("the app shell", () => {
  for (const [width, open] of [[999, false], [1000, true]]) {
    it(`a window ${width} pixels wide starts with the sidebar ${open ? "open" : "closed"}`, async () => {
      const { page, check } = await openShell(width);
      assert.equal(await page.getByTestId("sidebar-toggle").getAttribute("aria-expanded"), String(open));
      assert.equal(await page.locator("#app-sidebar").isVisible(), open);
      await page.keyboard.press("Control+b");
      assert.equal(await page.getByTestId("sidebar-toggle").getAttribute("aria-expanded"), String(!open));
      // The focus moves on the next frame, after the sidebar has been laid out.
      await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "sidebar-toggle", null, { timeout: 2000 });
      check();
    });
  }

  it("at 1099 pixels split view is disabled and says why; at 1100 Ctrl+\\ turns it on and saves it", async () => {
    const { page, check } = await openShell(1099);
    const button = page.getByTestId("split-toggle");
    assert.equal(await button.getAttribute("aria-disabled"), "true");
    assert.equal(await button.getAttribute("title"), "The window is too narrow for two panes. Make it wider to use split view.");
    await page.locator("#app-sidebar").waitFor();
    await page.keyboard.press("Control+Backslash");
    assert.equal(await button.getAttribute("aria-pressed"), "false");
    assert.deepEqual(await calls(page, "settings_update"), []);
    await page.setViewportSize({ width: 1100, height: 800 });
    await page.waitForFunction(() => !document.querySelector('[data-testid="split-toggle"]').hasAttribute("aria-disabled"));
    await page.keyboard.press("Control+Backslash");
    await page.waitForFunction(() => document.querySelector('[data-testid="split-toggle"]').getAttribute("aria-pressed") === "true");
    assert.deepEqual((await calls(page, "settings_update")).map((c) => c.args.request), [
      { updateCheckEnabled: null, splitView: { on: true, ratio: 0.5 } },
    ]);
    await page.locator(".panes").waitFor();
    check();
  });

  it("Ctrl+, focuses the Settings button and opens Settings; closing gives the focus back; inside a dialog it does nothing", async () => {
    const { page, check } = await openShell(1200);
    await page.keyboard.press("Control+Comma");
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.waitFor();
    assert.equal(await settings.getByRole("switch", { name: /Keep running in the system tray/ }).isDisabled(), false);
    await page.keyboard.press("Control+b");
    assert.equal(await page.getByTestId("sidebar-toggle").getAttribute("aria-expanded"), "true", "window keys wait while a dialog is open");
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    assert.equal(await focused(page), "settings-open");
    check();
  });

  it("removing an account asks first, then shows the core's cleanup warning until dismissed", async () => {
    const { page, check } = await openShell(1200);
    await page.getByRole("button", { name: /^Work/ }).click();
    await page.getByRole("button", { name: "Remove", exact: true }).click();
    const confirm = page.getByRole("dialog", { name: "Remove this account?" });
    await confirm.waitFor();
    assert.equal(await confirm.getByTestId("confirm-scope").textContent(), "Work (111122223333) · eu-west-1");
    await confirm.getByRole("button", { name: "Remove account" }).click();
    const residue = page.getByTestId("account-removal-residue");
    await residue.waitFor();
    assert.match(await residue.textContent(), /The stored key could not be deleted\.Removed account: Work \(111122223333\) · eu-west-1/);
    assert.deepEqual((await calls(page, "accounts_remove")).map((c) => c.args.request), [{ accountContextId: "acct-1" }]);
    await page.getByRole("button", { name: "Dismiss the account removal message" }).click();
    await residue.waitFor({ state: "detached" });
    await page.getByText("No accounts yet. Add one to start browsing", { exact: false }).waitFor();
    check();
  });

  it("a connect that needs an MFA code opens the MFA dialog for the account the pane shows", async () => {
    const extra = `accounts_list: () => [{ ...account, status: "Disconnected" }],
      accounts_connect: () => Promise.reject({ kind: "MfaRequired", accountContextId: "acct-1", mfaSerial: "arn:aws:iam::1:mfa/me", message: "A code is needed." }),`;
    const { page, check } = await openShell(1200, extra);
    await page.getByRole("button", { name: /^Work/ }).click();
    const mfa = page.getByRole("dialog", { name: "Enter your MFA code" });
    await mfa.waitFor();
    assert.match(await mfa.textContent(), /Work \(111122223333\) · eu-west-1 needs a one-time code before Quorvane can connect\./);
    assert.equal(await mfa.getByLabel("Code from your MFA device").evaluate((el) => el === document.activeElement), true);
    check();
  });

  it("the panes keep their folder while the sync view shows", async () => {
    const extra = oneFolderListing;
    const { page, check } = await openShell(1200, extra);
    await page.getByRole("button", { name: /^Work/ }).click();
    await page.locator("#app-sidebar").getByRole("button", { name: "photos" }).click();
    await page.locator(".row__folder", { hasText: "2024" }).click();
    const crumb = page.locator(".crumb[aria-current=page]", { hasText: /^2024$/ });
    await crumb.waitFor();
    await page.getByTestId("sync-toggle").click();
    await crumb.waitFor({ state: "detached" });
    await page.getByTestId("sync-toggle").click();
    await crumb.waitFor();
    await page.locator('[data-key="2024/a.jpg"]').waitFor();
    assert.equal(await page.getByTestId("sync-toggle").getAttribute("aria-pressed"), "false");
    check();
  });

  for (const [again, entry] of [
    ["bucket", (sidebar) => sidebar.getByRole("button", { name: "photos" })],
    ["account", (sidebar) => sidebar.getByRole("button", { name: /^Work/ })],
  ]) {
    it(`uploads into the folder the crumbs show after the open ${again} is chosen again in the sidebar`, async () => {
      const extra = `${oneFolderListing}
        fs_pick_upload_files: () => [{ grantId: "grt-1", path: "/home/me/cat.jpg", isDir: false, size: 5, access: "Read" }],
        transfers_enqueue_upload: () => [],`;
      const { page, check } = await openShell(1200, extra);
      const sidebar = page.locator("#app-sidebar");
      await sidebar.getByRole("button", { name: /^Work/ }).click();
      await sidebar.getByRole("button", { name: "photos" }).click();
      await page.locator(".row__folder", { hasText: "2024" }).click();
      const crumb = page.locator(".crumb[aria-current=page]", { hasText: /^2024$/ });
      await crumb.waitFor();
      await entry(sidebar).click();
      await page.locator('[data-key="2024/a.jpg"]').waitFor();
      await crumb.waitFor();
      await page.keyboard.press("Control+U");
      const upload = page.getByRole("dialog", { name: "Upload this to the bucket?" });
      await upload.waitFor();
      assert.match(await upload.textContent(), /Uploading into 2024\/\./);
      await upload.getByRole("button", { name: "Upload" }).click();
      await page.getByTestId("pane-action-note").filter({ hasText: "Queued 1 item for upload." }).waitFor();
      const [sent] = await calls(page, "transfers_enqueue_upload");
      assert.deepEqual([sent.args.request.bucket, sent.args.request.keyPrefix], ["photos", "2024/"]);
      check();
    });
  }

  it("copies from the folder the crumbs show after the open bucket is chosen again in the sidebar", async () => {
    const { page, check } = await openShell(1200, oneFolderListing);
    const pane = (id) => page.locator(`section.pane[data-pane="${id}"]`);
    const sidebar = page.locator("#app-sidebar");
    await sidebar.getByRole("button", { name: /^Work/ }).click();
    await sidebar.getByRole("button", { name: "photos" }).click();
    await page.locator(".row__folder", { hasText: "2024" }).click();
    await page.getByTestId("split-toggle").click();
    await pane("b").click();
    await sidebar.getByRole("button", { name: /^Work/ }).click();
    await sidebar.getByRole("button", { name: "photos" }).click();
    await pane("b").locator(".row__folder", { hasText: "2024" }).waitFor();
    await pane("a").locator('[data-key="2024/a.jpg"] .cell--num').click();
    await sidebar.getByRole("button", { name: "photos" }).click();
    await pane("a").locator(".crumb[aria-current=page]", { hasText: /^2024$/ }).waitFor();
    await pane("a").locator('[data-key="2024/a.jpg"] .cell--num').click();
    await page.keyboard.press("F5");
    await page.waitForFunction(() => (window.__calls ?? []).some((c) => c.command === "transfers_plan_copy"));
    const [plan] = await calls(page, "transfers_plan_copy");
    assert.deepEqual(plan.args.request.source, { accountContextId: "acct-1", bucket: "photos", basePrefix: "2024/", keys: ["2024/a.jpg"], prefixes: [] });
    assert.equal(plan.args.request.destination.keyPrefix, "");
    check();
  });

  it("tints the pane that dragged files will go to, and only that one", async () => {
    const extra = `${oneFolderListing}
      fs_subscribe_drops: (_r, args) => { window.__drops = callbacks.get(Number(args.onEvent.split(":")[1])); return null; },`;
    const { page, check } = await openShell(1200, extra);
    const pane = (id) => page.locator(`section.pane[data-pane="${id}"]`);
    const sidebar = page.locator("#app-sidebar");
    await sidebar.getByRole("button", { name: /^Work/ }).click();
    await sidebar.getByRole("button", { name: "photos" }).click();
    await page.getByTestId("split-toggle").click();
    await pane("b").click();
    await sidebar.getByRole("button", { name: /^Work/ }).click();
    await sidebar.getByRole("button", { name: "photos" }).click();
    await pane("b").locator(".row__folder", { hasText: "2024" }).waitFor();
    await pane("a").locator(".objects").click();
    await page.waitForFunction(() => document.querySelector('section.pane[data-pane="a"]')?.classList.contains("pane--active"));
    await page.waitForFunction(() => typeof window.__drops === "function");
    await page.evaluate(() => window.__drops({ index: 0, message: { event: "Hover" } }));
    await page.getByTestId("app").and(page.locator(".shell--drop-target")).waitFor();
    const tint = await page.evaluate(() => {
      const probe = document.createElement("div");
      probe.style.background = "var(--accent-subtle)";
      document.body.append(probe);
      const colour = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return colour;
    });
    const background = (locator) => locator.evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(await background(pane("a").locator(".objects")), tint, "the active pane's listing is tinted");
    assert.notEqual(await background(pane("b")), "rgba(0, 0, 0, 0)", "the other pane lets no tint through");
    assert.notEqual(await background(pane("b")), tint);
    assert.notEqual(await background(pane("b").locator(".objects")), tint);
    check();
  });

  it("Go to the sidebar focuses the first account, then once one is open its first bucket", async () => {
    const { page, check } = await openShell(1200);
    const focusedText = () => page.evaluate(() => document.activeElement?.textContent ?? "");
    await page.getByTestId("empty-no-account-open").getByRole("button", { name: "Go to the sidebar" }).click();
    assert.match(await focusedText(), /^Work/, "the accounts list, not the Sync jobs entry");
    await page.keyboard.press("Enter");
    await page.getByTestId("empty-no-bucket").getByRole("button", { name: "Go to the sidebar" }).click();
    assert.equal(await focusedText(), "photoseu-west-1");
    check();
  });

  it("split view ended by a narrower window moves the focus to the split button and leaves the left pane active", async () => {
    const { page, check } = await openShell(1200);
    await page.keyboard.press("Control+Backslash");
    const right = page.locator('section.pane[data-pane="b"]');
    await right.waitFor();
    // Turning split view on puts the focus in the left pane at the next frame; a Ctrl+2 before it would be undone.
    await page.waitForFunction(() => document.activeElement?.closest('section.pane[data-pane="a"]') != null);
    await page.keyboard.press("Control+2");
    await page.getByRole("status", { name: "Active pane" }).filter({ hasText: "Right pane is active." }).waitFor();
    await page.setViewportSize({ width: 1000, height: 800 });
    await right.waitFor({ state: "detached" });
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "split-toggle");
    await page.setViewportSize({ width: 1200, height: 800 });
    await right.waitFor();
    await page.getByRole("status", { name: "Active pane" }).filter({ hasText: "Left pane is active." }).waitFor();
    check();
  });

  it("a bucket list refused for an account the core no longer knows clears the pane and reads the accounts again", async () => {
    const extra = `buckets_list: () => Promise.reject({ kind: "UnknownAccountContext", accountContextId: "acct-1", message: "No such account." }),`;
    const { page, check } = await openShell(1200, extra);
    await page.getByRole("button", { name: /^Work/ }).click();
    await page.getByRole("alert").filter({ hasText: "Account no longer available" }).first().waitFor();
    await page.getByTestId("empty-no-account-open").waitFor();
    assert.equal(await page.locator(".account[aria-current]").count(), 0, "no account is selected");
    assert.equal((await calls(page, "accounts_list")).length >= 2, true, "the account list is read again");
    check();
  });

  it("a menu opened with the mouse shows which item has the focus", async () => {
    const { page, check } = await openShell(1200);
    await page.getByTestId("theme-toggle").click();
    const items = page.getByRole("menu", { name: "Theme" }).getByRole("menuitemradio");
    await items.first().waitFor();
    const look = () =>
      items.evaluateAll((all) => all.map((el) => ({ focused: el === document.activeElement, background: getComputedStyle(el).backgroundColor })));
    const before = await look();
    assert.equal(before[0].focused, true);
    assert.notEqual(before[0].background, before[1].background, "the focused item stands out");
    await page.keyboard.press("ArrowDown");
    const after = await look();
    assert.equal(after[1].focused, true);
    assert.equal(after[1].background, before[0].background);
    assert.equal(after[0].background, before[1].background);
    check();
  });

  it("switching the theme from the title bar sets data-theme and keeps it across a reload", async () => {
    const { page, check } = await openShell(1200);
    await page.getByTestId("theme-toggle").click();
    await page.getByRole("menuitemradio", { name: "Dark" }).click();
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");
    assert.equal(await focused(page), "theme-toggle");
    await page.reload();
    await page.getByTestId("app").waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");
    check();
  });
});
