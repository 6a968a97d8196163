// Updates through the real core: the daily check finds a signed release on the HTTPS release fake,
// the banner follows its download and install, Settings names the fake's host, and Restart now
// runs the installed program.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { guardedPage, launchBrowser, serveDirectory, startTogether } from "../support.mjs";
import { driverHome, startReleaseFake } from "./peers.mjs";
import { attachRelay, startDriver } from "./relay.mjs";

const program = process.env.QV_IPC_DRIVER;
const dist = process.env.QV_PAGE_DIR ?? fileURLToPath(new URL("../../dist", import.meta.url));
let server;
let browser;
let release;
const cleanups = [];

before(async () => {
  assert.ok(program, "QV_IPC_DRIVER names build/quorvane-ipc");
  const [started, failure] = await startTogether([serveDirectory(dist), launchBrowser(), startReleaseFake()]);
  [server, browser, release] = started;
  if (failure) throw failure;
});
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
  await browser?.close();
  await server?.close();
  release?.stop();
});

describe("updates through the real core", () => {
  it("checks, installs with progress, names the update host in Settings and restarts into the new program", async () => {
    const home = driverHome({ updateChecks: true });
    const installed = join(home.env.HOME, "bin", "quorvane");
    const marker = join(home.env.HOME, "relaunched");
    mkdirSync(join(home.env.HOME, "bin"));
    writeFileSync(installed, "#!/bin/sh\necho old program\n");
    chmodSync(installed, 0o750);
    // The fake holds the bundle part way until the page has shown the download's progress.
    const script = `#!/bin/sh\necho "$@" > '${marker}'\nexit 0\n`;
    const bundle = join(home.env.HOME, "bundle");
    writeFileSync(bundle, script + "#".repeat(1_300_000 - script.length - 1) + "\n");
    const publicKey = release.serve("0.5.0", bundle, { holdAfter: 300_000 });

    const driver = startDriver(program, {
      env: home.env,
      args: ["--update-endpoint", release.manifest, "--update-public-key", publicKey, "--update-ca-file", release.ca,
        "--package-type", "appimage", "--update-install-path", installed],
    });
    cleanups.push(async () => {
      driver.kill();
      home.remove();
    });
    const seen = [];
    const call = driver.call.bind(driver);
    driver.call = (command, args) => {
      seen.push(command);
      return call(command, args);
    };
    const { page, check } = await guardedPage(browser.context);
    await attachRelay(page, driver);
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.goto(server.url + "/");

    const banner = page.getByRole("region", { name: "Update" });
    await banner.waitFor();
    assert.match(await banner.locator(".banner__meta").first().textContent(), /^Quorvane 0\.5\.0, published .+\. You have 0\.4\.1\.$/);
    assert.equal(await banner.locator(".banner__notes").textContent(), "Faster listings.\nSafer names.");
    assert.equal(seen.filter((c) => c === "updates_check").length, 1);

    // Progress is seen on the way: the download counts up to the bundle's size.
    const progress = [];
    await page.exposeFunction("__progressSeen", (text) => progress.push(text));
    await page.evaluate(() => {
      new MutationObserver(() => {
        const line = document.querySelector('[aria-label="Update download"] + .banner__meta');
        if (line) window.__progressSeen(line.textContent);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await banner.getByRole("button", { name: "Install and restart" }).click();
    await banner.getByText(/^Downloading… .+ of 1\.3 MB$/).waitFor();
    await release.resume();
    await banner.getByText("Quorvane 0.5.0 is installed. Restart to start using it.").waitFor();
    assert.ok(progress.some((p) => /^Downloading… .+ of 1\.3 MB$/.test(p)), progress.join(" | "));
    assert.equal(readFileSync(installed, "utf8").slice(0, script.length), script);

    await page.getByTestId("settings-open").click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    assert.equal(
      await settings.getByText(/for new versions once a day/).textContent(),
      "Quorvane checks 127.0.0.1 for new versions once a day. It sends a plain request with no identifiers and nothing about your accounts or files.",
    );
    await settings.getByText("Quorvane 0.5.0 is installed. Restart to start using it.").waitFor();
    assert.equal(await settings.getByRole("button", { name: "Check now" }).isDisabled(), true);
    await settings.getByRole("button", { name: "Restart now" }).click();
    // No transfer is active: the core relaunches at once, into the installed program.
    for (let i = 0; i < 300 && !existsSync(marker); i++) await new Promise((ok) => setTimeout(ok, 100));
    assert.ok(existsSync(marker), "the installed program ran");
    assert.match(readFileSync(marker, "utf8"), /--update-install-path/);
    assert.equal(await page.getByRole("dialog", { name: "Restart to finish updating?" }).count(), 0);
    check();
  });
});
