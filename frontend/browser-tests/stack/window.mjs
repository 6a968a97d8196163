// One page on one driver: a fresh home, the relay, and an account added with keys and connected.
import { guardedPage } from "../support.mjs";
import { driverHome } from "./peers.mjs";
import { attachRelay, startDriver } from "./relay.mjs";

/** peer: {url, key, secret, args}; the driver and its home are cleaned up through `cleanups`. */
export async function connectedWindow({ browser, server, program, peer, cleanups, label = "Moto browse" }) {
  const home = driverHome();
  const driver = startDriver(program, { env: home.env, args: peer.args });
  cleanups.push(async () => {
    driver.kill();
    home.remove();
  });
  const guarded = await guardedPage(browser.context);
  await attachRelay(guarded.page, driver);
  await guarded.page.setViewportSize({ width: 1400, height: 860 });
  await guarded.page.goto(server.url + "/");
  await addKeyAccount(guarded.page, peer, label);
  return { ...guarded, driver, home };
}

/** Adds an access-key account for the peer {url, key, secret} and waits until it is connected. */
export async function addKeyAccount(page, peer, label) {
  await page.getByRole("button", { name: "Add account" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Add account" });
  await dialog.getByRole("tab", { name: "Access key" }).click();
  await dialog.getByLabel("Display name").fill(label);
  await dialog.getByLabel("Access key ID").fill(peer.key);
  await dialog.getByLabel("Secret access key").fill(peer.secret);
  await dialog.getByLabel("Region").fill("us-east-1");
  await dialog.getByText("Custom S3 endpoint").click();
  await dialog.getByLabel("Endpoint URL").fill(peer.url + "/");
  await dialog.getByRole("button", { name: "Add account" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.locator(".account", { hasText: label }).locator(".badge--ok", { hasText: "Connected" }).waitFor();
}

export const openBucket = (page, name) =>
  page.locator(".bucket", { has: page.locator(".bucket__name", { hasText: new RegExp(`^${name}$`) }) }).click();
