// What a file of full-stack tests against the project's S3 fake shares: the built page served,
// one browser, the fake stack, and windows connected to it through the real core, all ended
// after the file's last test.
import { after, before } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { launchBrowser, serveDirectory, startTogether } from "../support.mjs";
import { stackKeys, startFakeStack } from "./peers.mjs";
import { connectedWindow } from "./window.mjs";

export function fakeStackSuite() {
  const program = process.env.QV_IPC_DRIVER;
  const dist = process.env.QV_PAGE_DIR ?? fileURLToPath(new URL("../../dist", import.meta.url));
  const suite = { server: null, browser: null, stack: null, cleanups: [] };

  before(async () => {
    assert.ok(program, "QV_IPC_DRIVER names build/quorvane-ipc");
    const [started, failure] = await startTogether([serveDirectory(dist), launchBrowser(), startFakeStack()]);
    [suite.server, suite.browser, suite.stack] = started;
    if (failure) throw failure;
  });
  after(async () => {
    for (const cleanup of suite.cleanups.reverse()) await cleanup();
    await suite.browser?.close();
    await suite.server?.close();
    suite.stack?.stop();
  });

  // The fake's control API: GET without a body, POST with one.
  suite.fake = async (path, body) => {
    const answer = await fetch(`${suite.stack.s3}/__fake/${path}`, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) });
    const text = await answer.text();
    assert.equal(answer.status, 200, `${path}: ${text}`);
    return JSON.parse(text);
  };
  suite.bucketKeys = async (bucket) => Object.keys((await suite.fake("s3/state")).buckets[bucket]?.objects ?? {}).sort();
  // The fake as an account's endpoint, with the tester's key.
  suite.peer = () => ({ url: suite.stack.s3, key: stackKeys.key, secret: stackKeys.secret, args: ["--sts-endpoint", suite.stack.sts] });
  // A window with an account of the tester's key, connected through the real core.
  suite.connectedWindow = (label) =>
    connectedWindow({ browser: suite.browser, server: suite.server, program, peer: suite.peer(), cleanups: suite.cleanups, label });
  return suite;
}
