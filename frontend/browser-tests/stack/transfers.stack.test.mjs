// The built page in Chromium copying and moving between two panes through the real core and the
// project's S3 fake: a plain copy by F5 and a confirmed move by F6, each listed again on its
// own; rows dragged onto a folder of the other pane; a copy and a move between two accounts,
// through this computer; a copy onto an existing key answered with Replace in two steps; and
// transfers held, refused or stalled at the fake, paused, resumed, cancelled and retried from
// the panel.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { stackKeys } from "./peers.mjs";
import { fakeStackSuite } from "./fakeStackSuite.mjs";
import { addKeyAccount, openBucket } from "./window.mjs";

const suite = fakeStackSuite();
const { fake } = suite;
const objectsOf = async (bucket) => (await fake("s3/state")).buckets[bucket]?.objects ?? {};
const sizeOf = async (bucket, key) => (await objectsOf(bucket))[key]?.at(-1)?.size;
const keysOf = async (bucket) => Object.keys(await objectsOf(bucket)).sort();

const label = "Fake copies (111122223333) \u00b7 us-east-1";

async function until(predicate) {
  // Polls what the core reaches on its own; the suite's limit bounds a hang.
  for (;;) {
    const value = await predicate();
    if (value) return value;
    await new Promise((ok) => setTimeout(ok, 100));
  }
}

/** A connected window in split view: `left` open in the left pane, `right` in the right one. */
async function splitWindow(left, right) {
  const opened = await suite.connectedWindow("Fake copies");
  const { page } = opened;
  await openBucket(page, left);
  await page.getByTestId("split-toggle").click();
  const pane = (id) => page.locator(`section.pane[data-pane="${id}"]`);
  await pane("b").waitFor();
  await pane("b").click();
  await page.locator(".account__name", { hasText: "Fake copies" }).click();
  await openBucket(page, right);
  await pane("b").getByTestId("listing-status").filter({ hasText: "All loaded" }).waitFor();
  return { ...opened, pane };
}

/** Selects rows of a pane by their keys (the size cell selects; the name would open a folder). */
async function select(page, pane, keys) {
  await pane.click();
  for (const [i, key] of keys.entries()) {
    const cell = pane.locator(`[data-key="${key}"] .cell--num`);
    await cell.waitFor();
    await cell.click({ modifiers: i === 0 ? [] : ["Control"] });
  }
}

const panel = (page) => page.getByRole("region", { name: "Transfers" });
// Row actions by keyboard: a pointer click on a row that has just moved is refused on purpose.
const activate = async (page, button) => {
  await button.focus();
  await page.keyboard.press("Enter");
};
const shot = (page, name) => process.env.QV_SCREENSHOTS && page.screenshot({ path: `${process.env.QV_SCREENSHOTS}/stack-${name}.png` });
const rowOf = (page, key) => panel(page).getByTestId("transfer-row").filter({ has: page.locator(".transfers__key", { hasText: key }) });

describe("copies and moves through the real core and the S3 fake", () => {
  it("copies by F5 without asking, moves by F6 once confirmed, and lists both panes again", async () => {
    await fake("s3/buckets", { name: "cm-src" });
    await fake("s3/buckets", { name: "cm-dst" });
    for (const [key, body] of [["top.txt", "top"], ["docs/a.txt", "alpha"], ["docs/b.txt", "bravo!"]]) {
      await fake("s3/objects", { bucket: "cm-src", key, body });
    }
    const { page, check, pane } = await splitWindow("cm-src", "cm-dst");
    const left = pane("a");
    const right = pane("b");

    await select(page, left, ["top.txt"]);
    await page.keyboard.press("F5");
    // A server-side copy of objects not yet at the destination is queued at once.
    await left.getByTestId("pane-action-note").filter({ hasText: `Copying 1 object to cm-dst (bucket root) \u00b7 ${label}.` }).waitFor();
    await rowOf(page, "top.txt").and(page.locator('[data-state="Completed"]')).waitFor();
    await right.locator('[data-key="top.txt"]').waitFor();
    assert.deepEqual(await keysOf("cm-dst"), ["top.txt"]);

    await select(page, left, ["docs/"]);
    await page.keyboard.press("F6");
    const dialog = page.getByRole("dialog", { name: "Move 2 objects to the other pane?" });
    await dialog.waitFor();
    assert.equal(await dialog.getByTestId("copy-source").textContent(), `cm-src (bucket root) \u00b7 ${label}`);
    assert.equal(await dialog.getByTestId("copy-total-bytes").textContent(), "11 B");
    assert.match(await dialog.getByTestId("move-removal-notice").textContent(), /If a copy fails or cannot be verified, that original is left where it is\.$/);
    assert.equal(await dialog.getByTestId("copy-conflict-policy").count(), 0);
    await shot(page, "move-plan");
    await dialog.getByRole("button", { name: "Move" }).click();
    await dialog.waitFor({ state: "detached" });

    const notice = panel(page).getByTestId("move-result-notice");
    await notice.filter({ hasText: `Moved 2 objects to cm-dst (bucket root) \u00b7 ${label}` }).waitFor();
    assert.deepEqual(await notice.getByRole("button").allTextContents(), ["2 moved", "Dismiss"]);
    await shot(page, "move-result");
    assert.deepEqual(await keysOf("cm-dst"), ["docs/a.txt", "docs/b.txt", "top.txt"]);
    assert.deepEqual(await keysOf("cm-src"), ["top.txt"]);
    // Both panes list again by themselves: the folder is gone on the left and there on the right.
    await left.locator('[data-key="docs/"]').waitFor({ state: "detached" });
    await right.locator('[data-key="docs/"]').waitFor();
    check();
  });

  it("copies and moves between two accounts in split view, through this computer", async () => {
    await fake("s3/buckets", { name: "xa-src" });
    await fake("s3/buckets", { name: "xb-dst" });
    for (const [key, body] of [["one.txt", "first"], ["two/a.txt", "alpha"], ["two/b.txt", "bravo!"]]) {
      await fake("s3/objects", { bucket: "xa-src", key, body });
    }
    const { page, check } = await suite.connectedWindow("Fake copies");
    await openBucket(page, "xa-src");
    await page.getByTestId("split-toggle").click();
    const left = page.locator('section.pane[data-pane="a"]');
    const right = page.locator('section.pane[data-pane="b"]');
    await right.click();
    // The second account opens in the active pane, the right one.
    await addKeyAccount(page, { url: suite.stack.s3, key: stackKeys.otherKey, secret: stackKeys.otherSecret }, "Fake other");
    await openBucket(page, "xb-dst");
    await right.getByTestId("listing-status").filter({ hasText: "All loaded" }).waitFor();
    const other = "Fake other (444455556666) \u00b7 us-east-1";

    await select(page, left, ["one.txt"]);
    await page.keyboard.press("F5");
    // A copy between accounts always asks: its bytes come through this computer.
    const copy = page.getByRole("dialog", { name: "Copy 1 object to the other pane?" });
    await copy.waitFor();
    assert.match(await copy.textContent(), /this copy goes through this computer/);
    assert.equal(await copy.getByTestId("copy-destination").textContent(), `xb-dst (bucket root) \u00b7 ${other}`);
    assert.equal(await copy.getByTestId("copy-relay-notice").textContent(), "About 5 B will be downloaded and uploaded again through this computer.");
    await shot(page, "relay-plan");
    await copy.getByRole("button", { name: "Copy", exact: true }).click();
    await copy.waitFor({ state: "detached" });
    const copied = rowOf(page, "one.txt").and(page.locator('[data-state="Completed"]'));
    await copied.waitFor();
    assert.equal(await copied.getByTestId("transfer-route").textContent(), `${label} \u00b7 xa-src \u2192 ${other} \u00b7 xb-dst/one.txt`);
    await right.locator('[data-key="one.txt"]').waitFor();

    await select(page, left, ["two/"]);
    await page.keyboard.press("F6");
    const move = page.getByRole("dialog", { name: "Move 2 objects to the other pane?" });
    await move.waitFor();
    assert.match(await move.textContent(), /the bytes go through this computer/);
    await move.getByRole("button", { name: "Move" }).click();
    await move.waitFor({ state: "detached" });
    await panel(page).getByTestId("move-result-notice").filter({ hasText: `Moved 2 objects to xb-dst (bucket root) \u00b7 ${other}` }).waitFor();
    assert.deepEqual(await keysOf("xb-dst"), ["one.txt", "two/a.txt", "two/b.txt"]);
    assert.deepEqual(await keysOf("xa-src"), ["one.txt"]);
    assert.equal(await sizeOf("xb-dst", "two/b.txt"), 6);
    await left.locator('[data-key="two/"]').waitFor({ state: "detached" });
    await right.locator('[data-key="two/"]').waitFor();
    check();
  });

  it("copies a row dragged onto a folder of the other pane, and moves one dragged with Shift", async () => {
    await fake("s3/buckets", { name: "dg-src" });
    await fake("s3/buckets", { name: "dg-dst" });
    for (const key of ["a.txt", "b.txt"]) await fake("s3/objects", { bucket: "dg-src", key, body: key });
    await fake("s3/objects", { bucket: "dg-dst", key: "inbox/keep.txt", body: "kept" });
    const { page, check, pane } = await splitWindow("dg-src", "dg-dst");
    const left = pane("a");
    const drag = async (key, shift) => {
      const from = await left.locator(`[data-key="${key}"]`).boundingBox();
      await page.mouse.move(from.x + 40, from.y + 10);
      await page.mouse.down();
      await page.mouse.move(from.x + 80, from.y + 40, { steps: 3 });
      await page.getByTestId("drag-ghost").waitFor();
      // Measured once the drag is under way: on a busy machine the pane may still lay out rows.
      const folder = await pane("b").locator('[data-drop-prefix="inbox/"]').boundingBox();
      await page.mouse.move(folder.x + 60, folder.y + 10, { steps: 4 });
      if (shift) await page.keyboard.down("Shift");
      await page.waitForFunction((mode) => document.querySelector('[data-testid="drag-ghost"]')?.dataset.mode === mode, shift ? "Move" : "Copy");
      await page.mouse.up();
      if (shift) await page.keyboard.up("Shift");
    };
    const into = `dg-dst/inbox/ \u00b7 ${label}`;

    // The right pane's listings of its bucket so far, at the fake.
    const listings = async () => (await fake("log")).requests.filter((r) => r.operation === "ListObjectsV2" && r.bucket === "dg-dst").length;
    const listedBefore = await listings();
    // A row that moves while the first drag is aimed would take the drop elsewhere.
    await pane("b").getByTestId("listing-status").filter({ hasText: "All loaded" }).waitFor();
    await drag("a.txt", false);
    await left.getByTestId("pane-action-note").filter({ hasText: `Copying 1 object to ${into}.` }).waitFor();
    await rowOf(page, "a.txt").and(page.locator('[data-state="Completed"]')).waitFor();
    assert.deepEqual(await keysOf("dg-dst"), ["inbox/a.txt", "inbox/keep.txt"]);
    // The finished copy lists the right pane again a moment later; a drag during that reload
    // would lose its folder row, so the next drag waits until the reload is done.
    await until(async () => (await listings()) > listedBefore);
    await pane("b").getByTestId("listing-status").filter({ hasText: "All loaded" }).waitFor();

    await drag("b.txt", true);
    const move = page.getByRole("dialog", { name: "Move 1 object to the other pane?" });
    await move.waitFor();
    assert.equal(await move.getByTestId("copy-destination").textContent(), into);
    await move.getByRole("button", { name: "Move" }).click();
    await panel(page).getByTestId("move-result-notice").filter({ hasText: `Moved 1 object to ${into}` }).waitFor();
    assert.deepEqual(await keysOf("dg-dst"), ["inbox/a.txt", "inbox/b.txt", "inbox/keep.txt"]);
    assert.deepEqual(await keysOf("dg-src"), ["a.txt"]);
    await left.locator('[data-key="b.txt"]').waitFor({ state: "detached" });
    check();
  });

  it("replaces an object at the destination after the second of two confirmations", async () => {
    await fake("s3/buckets", { name: "cf-src" });
    await fake("s3/buckets", { name: "cf-dst" });
    await fake("s3/objects", { bucket: "cf-src", key: "report.txt", body: "the new report" });
    await fake("s3/objects", { bucket: "cf-dst", key: "report.txt", body: "old" });
    const { page, check, pane } = await splitWindow("cf-src", "cf-dst");

    await select(page, pane("a"), ["report.txt"]);
    await page.keyboard.press("F5");
    const plan = page.getByRole("dialog", { name: "Copy 1 object to the other pane?" });
    await plan.waitFor();
    assert.equal(await plan.getByTestId("copy-existing").textContent(), "1");
    await plan.getByRole("radio", { name: /^Ask me about each one/ }).waitFor();
    await plan.getByRole("button", { name: "Copy", exact: true }).click();

    const waiting = rowOf(page, "report.txt").and(page.locator('[data-state="NeedsDecision"]'));
    await waiting.getByText("cf-dst/report.txt already exists.").waitFor();
    await activate(page, waiting.getByRole("button", { name: "Resolve\u2026" }));
    const conflict = page.getByRole("dialog", { name: "That object already exists" });
    await conflict.waitFor();
    assert.equal(await conflict.getByTestId("conflict-existing").textContent(), "cf-dst/report.txt");
    assert.equal(await conflict.getByTestId("conflict-existing-size").textContent(), "3 B");
    assert.equal(await conflict.getByTestId("conflict-incoming").textContent(), "cf-src/report.txt");
    await shot(page, "conflict");
    await conflict.getByRole("radio", { name: /^Replace/ }).check();
    await conflict.getByRole("button", { name: "Continue\u2026" }).click();
    const confirm = page.getByRole("dialog", { name: "Replace this object?" });
    await confirm.waitFor();
    await shot(page, "conflict-replace");
    assert.equal(await sizeOf("cf-dst", "report.txt"), 3, "nothing is replaced before the second step");
    await confirm.getByRole("button", { name: "Replace", exact: true }).click();
    await rowOf(page, "report.txt").and(page.locator('[data-state="Completed"]')).waitFor();
    assert.equal(await sizeOf("cf-dst", "report.txt"), "the new report".length);
    check();
  });

  it("shows a cancel of a copy the fake holds as under way until the copy ends", async () => {
    await fake("s3/buckets", { name: "cx-src" });
    await fake("s3/buckets", { name: "cx-dst" });
    await fake("s3/objects", { bucket: "cx-src", key: "hung.txt", body: "hung" });
    // The copy's request waits at the fake for longer than the test runs.
    await fake("faults", { rules: [{ operation: "CopyObject", bucket: "cx-dst", key: "hung.txt", action: "stall", seconds: 600, times: 1000 }] });
    const { page, check, pane } = await splitWindow("cx-src", "cx-dst");
    await select(page, pane("a"), ["hung.txt"]);
    await page.keyboard.press("F5");
    const row = rowOf(page, "hung.txt");
    await row.and(page.locator('[data-state="Running"]')).waitFor();
    // Every state text the row shows from the press on, however briefly.
    await page.evaluate(() => {
      const seen = (window.__cancelStates = []);
      const note = () => {
        const text = document.querySelector('[data-testid="transfer-row"] .transfers__state')?.textContent?.trim();
        if (text && seen.at(-1) !== text) seen.push(text);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await activate(page, row.getByRole("button", { name: "Cancel copy of hung.txt" }));
    await row.and(page.locator('[data-state="Cancelled"]')).waitFor();
    const states = await page.evaluate(() => window.__cancelStates);
    assert.deepEqual(states, ["Cancelling\u2026", "Cancelled"]);
    assert.deepEqual(await keysOf("cx-dst"), []);
    check();
  });

  it("pauses, resumes, cancels and retries copies the fake holds or refuses", async () => {
    await fake("s3/buckets", { name: "pr-src" });
    await fake("s3/buckets", { name: "pr-dst" });
    for (const key of ["held.txt", "dropped.txt", "refused.txt"]) await fake("s3/objects", { bucket: "pr-src", key, body: key });
    await fake("faults", {
      rules: [
        // The copy's read of its source (the plan read it first) waits at the fake; pausing or
        // cancelling takes effect at the copy's next step, before anything is written.
        { operation: "HeadObject", bucket: "pr-src", key: "held.txt", attempt: 2, action: "stall", seconds: 25 },
        { operation: "HeadObject", bucket: "pr-src", key: "dropped.txt", attempt: 2, action: "stall", seconds: 25 },
        { operation: "CopyObject", bucket: "pr-dst", key: "refused.txt", status: 403, code: "AccessDenied", message: "Denied by a test rule.", times: 1 },
      ],
    });
    const { page, check, pane } = await splitWindow("pr-src", "pr-dst");
    await select(page, pane("a"), ["held.txt", "dropped.txt", "refused.txt"]);
    await page.keyboard.press("F5");

    const held = rowOf(page, "held.txt");
    const dropped = rowOf(page, "dropped.txt");
    const refused = rowOf(page, "refused.txt");
    await refused.and(page.locator('[data-state="Failed"]')).waitFor();
    assert.deepEqual(await keysOf("pr-dst"), [], "the held copies have not written yet");
    assert.match(await refused.getByTestId("transfer-error").textContent(), /./);
    // Held rows are queued or running; either way they offer Pause and Cancel.

    await activate(page, held.getByRole("button", { name: "Pause copy of held.txt" }));
    await held.and(page.locator('[data-state="Paused"]')).waitFor();
    await shot(page, "paused-and-failed");
    await activate(page, held.getByRole("button", { name: "Resume copy of held.txt" }));
    await activate(page, dropped.getByRole("button", { name: "Cancel copy of dropped.txt" }));
    const beyondStall = { timeout: 60_000 };
    await held.and(page.locator('[data-state="Completed"]')).waitFor(beyondStall);
    await dropped.and(page.locator('[data-state="Cancelled"]')).waitFor(beyondStall);
    assert.equal(await dropped.getByRole("button").count(), 0, "a cancelled copy offers nothing");
    // The user asked for it: the row says Cancelled, with no error line in the error colour.
    assert.equal(await dropped.getByTestId("transfer-error").count(), 0);

    await activate(page, refused.getByRole("button", { name: "Retry copy of refused.txt" }));
    await refused.and(page.locator('[data-state="Completed"]')).waitFor();
    assert.deepEqual(await keysOf("pr-dst"), ["held.txt", "refused.txt"]);

    await panel(page).getByRole("button", { name: "Clear finished" }).click();
    await panel(page).getByTestId("transfer-row").first().waitFor({ state: "detached" });
    check();
  });
});
