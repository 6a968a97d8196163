// Shared set-up for the browser tests: a loopback static server that sends the page's
// content security policy, and a fresh headless Chromium that fails on console errors.
import { after, before } from "node:test";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import os, { tmpdir } from "node:os";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

// The policy the shell sends with the page, directive by directive in its stored order.
export const contentSecurityPolicy = [
  "base-uri 'none'",
  "connect-src ipc: http://ipc.localhost",
  "default-src 'self'",
  "font-src 'self'",
  "form-action 'none'",
  "frame-ancestors 'none'",
  "frame-src 'none'",
  "img-src 'self' data:",
  "object-src 'none'",
  "script-src 'self'",
  "style-src 'self'",
].join("; ");

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export async function serveDirectory(root) {
  const base = resolve(root);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
    if (path === "/favicon.ico") {
      res.writeHead(204).end(); // the shell serves no icon; the browser asks anyway
      return;
    }
    const file = normalize(join(base, path === "/" ? "index.html" : path));
    let body;
    try {
      if (!file.startsWith(base + sep) || !statSync(file).isFile()) throw new Error("not found");
      body = readFileSync(file);
    } catch {
      res.writeHead(404, { "content-type": "text/plain" }).end("not found");
      return;
    }
    res.writeHead(200, {
      "content-type": types[extname(file)] ?? "application/octet-stream",
      "content-security-policy": contentSecurityPolicy,
      "cache-control": "no-store",
    });
    res.end(body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((ok) => server.close(ok)) };
}

/**
 * Starts peers side by side and gives back every one that started, then the first failure. A
 * suite's `after` can then stop what did start: a browser or fake left running keeps node alive.
 */
export async function startTogether(starts) {
  const settled = await Promise.allSettled(starts);
  const values = settled.map((r) => (r.status === "fulfilled" ? r.value : undefined));
  return [values, settled.find((r) => r.status === "rejected")?.reason];
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "qv-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** A page that records console errors, page errors and policy violations; `check()` asserts none. */
// Page-side code for a fake bridge's init script: installs the bridge over the script's own
// `handlers`, `callbacks` and `next`, recording every call in window.__calls.
export const fakeBridgeInstall = `window.__QUORVANE_IPC__ = {
    invokeKey: "k",
    invoke(command, args) {
      (window.__calls ||= []).push({ command, args });
      const handler = handlers[command];
      if (!handler) return new Promise(() => {});
      try { return Promise.resolve(handler(args.request, args)); } catch (e) { return Promise.reject(e); }
    },
    registerChannel(cb) { const id = next++; callbacks.set(id, cb); return id; },
    unregisterChannel(id) { callbacks.delete(id); },
  };`;

// A wait ends once its condition holds; its limit only bounds a hung program. On a machine loaded
// many times over its cores every step takes that much longer, so the limit stretches with the
// load per core, up to 8 times (as the integration tests' deadlines do).
export function loadFactor() {
  const cores = os.availableParallelism?.() ?? os.cpus().length;
  return Math.min(8, Math.max(1, os.loadavg()[0] / Math.max(1, cores)));
}

export async function guardedPage(context, { initScript } = {}) {
  const page = await context.newPage();
  page.setDefaultTimeout(30_000 * loadFactor());
  const problems = [];
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.push(`console error: ${msg.text()}`);
  });
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("requestfailed", (req) => problems.push(`request failed: ${req.url()}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  if (initScript) await page.addInitScript(initScript);
  return {
    page,
    problems,
    check() {
      if (problems.length) throw new Error(problems.join("\n"));
    },
  };
}

/** The built page served and one browser for a file's tests, both ended after its last test. */
export function pageSuite() {
  const suite = { server: null, browser: null };
  before(async () => {
    suite.server = await serveDirectory(fileURLToPath(new URL("../dist", import.meta.url)));
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}
