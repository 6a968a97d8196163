import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { guardedPage, launchBrowser, serveDirectory } from "./support.mjs";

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

// Plain script in the shape the shell injects (see src/ipc/transport.ts). `handlers` is the source of
// an object literal: command name -> function(request) returning the reply or a rejected promise.
const shellLikeBridge = (handlers) => `
  (() => {
    const callbacks = new Map();
    let next = 1;
    const handlers = ${handlers};
    window.__QUORVANE_IPC__ = {
      invokeKey: "k-123",
      invoke(command, args, invokeKey) {
        (window.__calls ||= []).push({ command, args, invokeKey });
        if (invokeKey !== "k-123") return Promise.reject("bad invoke key");
        const handler = handlers[command];
        if (!handler) return Promise.reject("Command " + command + " not found");
        try { return Promise.resolve(handler(args.request)); } catch (e) { return Promise.reject(e); }
      },
      registerChannel(cb) { const id = next++; callbacks.set(id, cb); return id; },
      unregisterChannel(id) { callbacks.delete(id); },
    };
  })();`;

const linuxInfo = `{ appVersion: "0.4.1", ipcContractVersion: "1.25.0", os: "linux", arch: "x86_64", trayAvailable: false }`;
const settings = `{ updateCheckEnabled: true, splitView: { on: false, ratio: 0.5 }, keepRunningInTray: false }`;
const firstRunHandlers = (info = linuxInfo) => `{
  app_info: () => (${info}),
  settings_get: () => (${settings}),
  accounts_list: () => [],
}`;

describe("the production page", () => {
  it("is one page, one style sheet and one module with no inline script or style", () => {
    const html = readFileSync(`${dist}/index.html`, "utf8");
    assert.deepEqual([...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]), [
      '<script type="module" crossorigin src="/assets/app.js">',
    ]);
    assert.match(html, /<link rel="stylesheet" crossorigin href="\/assets\/app.css">/);
    assert.doesNotMatch(html, /<style|style=|data:/);
    assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it("shows the name, and the version from app_info in Settings, under the policy", async () => {
    const { page, check } = await guardedPage(browser.context, { initScript: shellLikeBridge(firstRunHandlers()) });
    await page.goto(server.url + "/");
    await page.getByText("No accounts yet. Add one to start browsing", { exact: false }).waitFor();
    assert.equal(await page.locator(".titlebar__name").textContent(), "Quorvane");
    assert.equal(await page.title(), "Quorvane");
    await page.getByTestId("app-mark").waitFor();
    const calls = await page.evaluate(() => window.__calls);
    assert.deepEqual(calls.find((c) => c.command === "app_info"), { command: "app_info", args: {}, invokeKey: "k-123" });
    // Linux names the Ctrl key in the tooltips.
    assert.equal(await page.getByTestId("settings-open").getAttribute("title"), "Settings (Ctrl+,)");
    await page.getByTestId("settings-open").click();
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.getByText("Quorvane 0.4.1").waitFor();
    // The style sheet applied: the title bar takes its sunken surface.
    const background = await page.locator(".titlebar").evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(background, "rgb(236, 238, 241)");
    check();
  });

  it("names the command key after the platform app_info reports", async () => {
    const mac = `{ appVersion: "0.4.1", ipcContractVersion: "1.25.0", os: "macos", arch: "aarch64", trayAvailable: true }`;
    const { page, check } = await guardedPage(browser.context, { initScript: shellLikeBridge(firstRunHandlers(mac)) });
    await page.goto(server.url + "/");
    await page.getByText("No accounts yet. Add one to start browsing", { exact: false }).waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="settings-open"]')?.getAttribute("title") === "Settings (\u2318+,)");
    check();
  });

  it("follows a dark desktop unless the page is pinned to light", async () => {
    const { page, check } = await guardedPage(browser.context, { initScript: shellLikeBridge(firstRunHandlers()) });
    await page.emulateMedia({ colorScheme: "dark" });
    await page.goto(server.url + "/");
    await page.getByText("No accounts yet. Add one to start browsing", { exact: false }).waitFor();
    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(await bg(), "rgb(27, 31, 35)");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    assert.equal(await bg(), "rgb(247, 248, 250)");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    await page.emulateMedia({ colorScheme: "light" });
    assert.equal(await bg(), "rgb(27, 31, 35)");
    check();
  });

  it("shows a refused account list through the error notice, keeping the core's line breaks", async () => {
    const handlers = `{
      app_info: () => (${linuxInfo}),
      settings_get: () => (${settings}),
      accounts_list: () => Promise.reject("Command accounts_list not allowed by ACL\\nsecond line"),
    }`;
    const { page, check } = await guardedPage(browser.context, { initScript: shellLikeBridge(handlers) });
    await page.goto(server.url + "/");
    const notice = page.locator("#app-sidebar").getByRole("alert");
    await notice.waitFor();
    assert.equal(await notice.locator(".notice__title").textContent(), "Something went wrong");
    const message = notice.locator(".notice__message");
    assert.equal(await message.textContent(), "Command accounts_list not allowed by ACL\nsecond line");
    assert.equal(await message.evaluate((el) => getComputedStyle(el).whiteSpace), "pre-wrap");
    assert.ok((await message.boundingBox()).height > 30, "two lines are shown as two lines");
    await notice.getByRole("button", { name: "Try again" }).waitFor();
    check();
  });
});
