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

// Plain script in the shape the shell injects (see src/ipc/transport.ts).
const shellLikeBridge = (reply) => `
  (() => {
    const callbacks = new Map();
    let next = 1;
    window.__QUORVANE_IPC__ = {
      invokeKey: "k-123",
      invoke(command, args, invokeKey) {
        (window.__calls ||= []).push({ command, args, invokeKey });
        if (invokeKey !== "k-123") return Promise.reject("bad invoke key");
        if (command === "app_info") return ${reply};
        return Promise.reject("Command " + command + " not found");
      },
      registerChannel(cb) { const id = next++; callbacks.set(id, cb); return id; },
      unregisterChannel(id) { callbacks.delete(id); },
    };
  })();`;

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

  it("shows the name, version and platform from app_info under the policy", async () => {
    const reply = `Promise.resolve({ appVersion: "0.4.1", ipcContractVersion: "1.25.0", os: "linux", arch: "x86_64", trayAvailable: false })`;
    const { page, check } = await guardedPage(browser.context, { initScript: shellLikeBridge(reply) });
    await page.goto(server.url + "/");
    await page.getByTestId("app-meta").waitFor();
    assert.equal(await page.locator(".titlebar__name").textContent(), "Quorvane");
    assert.equal(await page.getByTestId("app-version").textContent(), "0.4.1");
    assert.equal(await page.getByTestId("app-platform").textContent(), "linux x86_64");
    assert.equal(await page.title(), "Quorvane");
    await page.getByTestId("app-mark").waitFor();
    const calls = await page.evaluate(() => window.__calls);
    assert.deepEqual(calls[0], { command: "app_info", args: {}, invokeKey: "k-123" });
    // The style sheet applied: the title bar takes its sunken surface.
    const background = await page.locator(".titlebar").evaluate((el) => getComputedStyle(el).backgroundColor);
    assert.equal(background, "rgb(236, 238, 241)");
    check();
  });

  it("follows a dark desktop unless the page is pinned to light", async () => {
    const reply = `Promise.resolve({ appVersion: "0.4.1", ipcContractVersion: "1.25.0", os: "linux", arch: "x86_64", trayAvailable: false })`;
    const { page, check } = await guardedPage(browser.context, { initScript: shellLikeBridge(reply) });
    await page.emulateMedia({ colorScheme: "dark" });
    await page.goto(server.url + "/");
    await page.getByTestId("app-meta").waitFor();
    const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(await bg(), "rgb(27, 31, 35)");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "light"));
    assert.equal(await bg(), "rgb(247, 248, 250)");
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    await page.emulateMedia({ colorScheme: "light" });
    assert.equal(await bg(), "rgb(27, 31, 35)");
    check();
  });

  it("shows a refused app_info through the error notice", async () => {
    const { page, check } = await guardedPage(browser.context, {
      initScript: shellLikeBridge(`Promise.reject("Command app_info not allowed by ACL")`),
    });
    await page.goto(server.url + "/");
    const notice = page.getByRole("alert");
    await notice.waitFor();
    assert.equal(await notice.locator(".notice__title").textContent(), "Something went wrong");
    assert.equal(await notice.locator(".notice__message").textContent(), "Command app_info not allowed by ACL");
    await notice.getByRole("button", { name: "Try again" }).waitFor();
    check();
  });
});
