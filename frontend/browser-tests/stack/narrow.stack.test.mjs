// The window where room runs short, through the real core and the project's S3 fake: split view
// at every divider position, a pane's toolbar at its narrowest, the sync view's job controls under
// a long log, Escape in the bucket suggestions, the ring of a control focused by script, menus at
// the window's edges, and the details at the window's smallest widths.
// QV_STACK_SHOTS names a folder for screenshots of each state, to look at.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fakeStackSuite } from "./fakeStackSuite.mjs";
import { openBucket } from "./window.mjs";

const suite = fakeStackSuite();
const { fake } = suite;
const shots = process.env.QV_STACK_SHOTS;
const shot = async (page, name) => {
  if (shots) await page.screenshot({ path: join(shots, `${name}.png`) });
};

let filled = false;
async function fill() {
  if (filled) return;
  filled = true;
  await fake("s3/buckets", { name: "narrow-room" });
  for (let i = 0; i < 5; i++) await fake("s3/objects", { bucket: "narrow-room", key: `report-${i}.csv`, body: "z".repeat(100 + i) });
}

async function bucketWindow(width, label) {
  await fill();
  const opened = await suite.connectedWindow(label);
  await opened.page.setViewportSize({ width, height: 800 });
  await openBucket(opened.page, "narrow-room");
  await opened.page.getByTestId("listing-status").filter({ hasText: "All loaded" }).first().waitFor({ state: "attached" });
  return opened;
}

const rectOf = (locator) => locator.evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
});
const inside = (inner, outer) =>
  inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;
const viewport = (page) => page.evaluate(() => ({ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight }));
/** Whether a press at the element's middle reaches it (nothing drawn over it, not scrolled away). */
const reachable = (locator) => locator.evaluate((el) => {
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return r.width > 0 && r.height > 0 && hit !== null && (hit === el || el.contains(hit));
});

describe("the window where room runs short, through the real core", () => {
  it("fills the split view with both panes at every divider position, each toolbar inside its pane", async () => {
    const { page, check } = await bucketWindow(1200, "Split room");
    await page.getByTestId("split-toggle").click();
    const right = page.locator('section.pane[data-pane="b"]');
    await right.click();
    await page.locator(".account__name", { hasText: "Split room" }).click();
    await openBucket(page, "narrow-room");
    await right.getByTestId("listing-status").filter({ hasText: "All loaded" }).waitFor({ state: "attached" });
    const divider = page.getByTestId("pane-divider");
    const minWidth = await page.evaluate(() => parseFloat(getComputedStyle(document.documentElement).fontSize) * 25);
    // Three steps right (the reported position), both ends, the middle and three steps left.
    const moves = [["Right3", ["ArrowRight", "ArrowRight", "ArrowRight"]], ["End", ["End"]], ["Home", ["Home"]],
      ["Middle", ["Enter"]], ["Left3", ["ArrowLeft", "ArrowLeft", "ArrowLeft"]]];
    for (const [name, keys] of moves) {
      await divider.focus();
      for (const key of keys) await page.keyboard.press(key);
      await page.waitForFunction(() => {
        const panes = document.querySelector("main.panes");
        return panes && panes.getAnimations({ subtree: true }).length === 0;
      });
      await shot(page, `split-${name}`);
      const whole = await rectOf(page.locator("main.panes"));
      const [a, d, b] = [await rectOf(page.locator('section.pane[data-pane="a"]')), await rectOf(divider), await rectOf(right)];
      const at = `${name} (ratio ${await divider.getAttribute("aria-valuenow")}%): ${JSON.stringify({ whole, a, d, b })}`;
      assert.ok(Math.abs(a.left - whole.left) <= 1 && Math.abs(d.left - a.right) <= 1 && Math.abs(b.left - d.right) <= 1, `no gap: ${at}`);
      assert.ok(Math.abs(b.right - whole.right) <= 1, `the right pane ends at the window's edge: ${at}`);
      assert.ok(a.width >= minWidth - 1 && b.width >= minWidth - 1, `each pane keeps its minimum: ${at}`);
      for (const [id, paneBox] of [["a", a], ["b", b]]) {
        const pane = page.locator(`section.pane[data-pane="${id}"]`);
        for (const control of await pane.locator(".toolbar button, .toolbar input").all()) {
          const box = await rectOf(control);
          assert.ok(inside(box, paneBox), `${await control.textContent()} of pane ${id} lies inside it at ${at}`);
        }
      }
    }
    check();
  });

  it("keeps a pane's toolbar inside a pane at its minimum, with the folded actions in More", async () => {
    const { page, check } = await bucketWindow(1200, "Toolbar room");
    await page.getByTestId("split-toggle").click();
    const divider = page.getByTestId("pane-divider");
    await divider.focus();
    await page.keyboard.press("End");
    const right = page.locator('section.pane[data-pane="b"]');
    await right.click();
    await page.locator(".account__name", { hasText: "Toolbar room" }).click();
    await openBucket(page, "narrow-room");
    await right.getByTestId("listing-status").filter({ hasText: "All loaded" }).waitFor({ state: "attached" });
    // Three rows selected: the longest labels the bar has.
    for (const [i, key] of ["report-0.csv", "report-1.csv", "report-2.csv"].entries()) {
      await right.locator(`[data-key="${key}"] .cell--num`).first().click({ modifiers: i === 0 ? [] : ["Control"] });
    }
    await right.locator(".toolbar__meta", { hasText: "3 selected" }).waitFor({ state: "attached" });
    await shot(page, "toolbar-at-minimum");
    // Upload and Download stay inline at any width.
    for (const name of ["Upload…", "Download 3…"]) {
      assert.ok(await reachable(right.locator(".toolbar__actions").getByRole("button", { name, exact: true })), `${name} is inline`);
    }
    const paneBox = await rectOf(right);
    const toolbar = right.locator(".toolbar");
    assert.ok(await toolbar.evaluate((el) => el.scrollWidth <= el.clientWidth + 1), "nothing in the bar overflows it");
    for (const control of await right.locator(".toolbar button, .toolbar input").all()) {
      assert.ok(inside(await rectOf(control), paneBox), `${await control.textContent()} lies inside the pane`);
    }
    await right.locator(".toolbar button", { hasText: "More" }).click();
    const menu = page.getByRole("menu", { name: "More object actions" });
    await menu.waitFor();
    assert.ok(inside(await rectOf(menu), await viewport(page)), "the More menu stays in the window");
    const items = await menu.getByRole("menuitem").allTextContents();
    for (const label of ["Refresh", "Copy 3 to other pane\u2026", "Move 3 to other pane\u2026", "Delete 3\u2026"]) {
      assert.ok(items.some((t) => t.startsWith(label)), `${label} is in More: ${JSON.stringify(items)}`);
    }
    assert.ok(!items.some((t) => t.startsWith("Download")), `Download is not folded: ${JSON.stringify(items)}`);
    await page.keyboard.press("Escape");
    check();
  });

  it("keeps menus inside the window: the theme menu and a pane's More at the right edge", async () => {
    const { page, check } = await bucketWindow(800, "Menu room");
    for (const width of [800, 1200]) {
      await page.setViewportSize({ width, height: 800 });
      await page.getByTestId("theme-toggle").click();
      const menu = page.getByRole("menu", { name: "Theme" });
      await menu.waitFor();
      await shot(page, `theme-menu-${width}`);
      const box = await rectOf(menu);
      assert.ok(inside(box, await viewport(page)), `the theme menu ${JSON.stringify(box)} stays in the ${width} px window`);
      const toggle = await rectOf(page.getByTestId("theme-toggle"));
      assert.ok(box.top >= toggle.bottom - 1, "it opens under its button");
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
    }
    check();
  });

  it("keeps a loading listing's placeholder rows inside the listing, above the transfers bar", async () => {
    await fake("s3/buckets", { name: "slow-room" });
    const { ids: [stalled] } = await fake("faults", {
      rules: [{ operation: "ListObjectsV2", bucket: "slow-room", action: "stall", seconds: 60, times: 1000 }],
    });
    const { page, check, driver, home } = await bucketWindow(1200, "Slow room");
    await page.setViewportSize({ width: 1200, height: 500 });
    // A finished download, so the transfers bar offers Clear finished.
    const target = join(home.env.HOME, "kept");
    mkdirSync(target);
    driver.pick([target]);
    await page.locator('[data-key="report-0.csv"] .cell--num').click();
    await page.getByRole("button", { name: "Download…" }).click();
    await page.getByRole("dialog", { name: "Download to this folder?" }).getByRole("button", { name: "Download" }).click();
    const clear = page.getByRole("button", { name: "Clear finished" });
    await clear.waitFor();
    await openBucket(page, "slow-room");
    const skeleton = page.getByTestId("skeleton");
    await skeleton.waitFor();
    await shot(page, "loading-rows");
    const [rows, body, bar] = [await rectOf(skeleton), await rectOf(page.locator("[data-pane-body]").first()),
      await rectOf(page.locator(".transfers__bar"))];
    assert.ok(rows.bottom <= body.bottom + 0.5 && rows.bottom <= bar.top + 0.5,
      `the rows end inside the listing (${JSON.stringify({ rows, body, bar })})`);
    assert.ok(await reachable(clear), "Clear finished is not painted over");
    await fake("faults/release", { id: stalled });
    check();
  });

  for (const width of [800, 960]) {
    it(`opens the details at ${width} px by double-click and by Show details, and closes them`, async () => {
      const { page, check } = await bucketWindow(width, `Details room ${width}`);
      const row = page.locator('[role=row][data-key="report-1.csv"]');
      await row.locator(".cell--num").first().dblclick();
      const details = page.getByTestId("details");
      await details.getByTestId("details-facts").waitFor();
      await shot(page, `details-${width}`);
      const box = await rectOf(details);
      assert.ok(box.width >= 240, `the details have room (${JSON.stringify(box)})`);
      assert.ok(inside(box, await viewport(page)), "the details lie inside the window");
      assert.equal(await details.getByTestId("details-key").textContent(), "report-1.csv");
      const close = details.getByRole("button", { name: "Close" });
      assert.ok(await reachable(close), "their Close button can be pressed");
      // They lie over the listing only: the pane's filter and Upload stay in reach.
      assert.ok(await reachable(page.getByLabel("Filter loaded objects by name")), "the filter is not covered");
      assert.ok(await reachable(page.getByRole("button", { name: "Upload…" })), "Upload is not covered");
      const toolbar = await rectOf(page.locator(".toolbar").first());
      assert.ok(box.top >= toolbar.bottom - 0.5, `the details start below the toolbar (${JSON.stringify({ box, toolbar })})`);
      await close.click();
      await details.waitFor({ state: "detached" });

      await row.locator(".cell--num").first().click({ button: "right" });
      await page.getByRole("menu", { name: "Object actions" }).getByRole("menuitem", { name: "Show details" }).click();
      await details.getByTestId("details-facts").waitFor();
      assert.ok(await reachable(details.getByRole("button", { name: "Close" })));
      check();
    });
  }

  it("keeps the selected sync job's controls in view above a long log", async () => {
    await fake("s3/buckets", { name: "long-log" });
    const folder = mkdtempSync(join(tmpdir(), "qv-narrow-sync-"));
    suite.cleanups.push(async () => rmSync(folder, { recursive: true, force: true }));
    const past = new Date(Date.now() - 60_000);
    for (let i = 0; i < 14; i++) {
      const file = join(folder, `file-${String(i).padStart(2, "0")}.txt`);
      writeFileSync(file, `contents ${i}`);
      utimesSync(file, past, past);
    }
    const { page, check, driver } = await suite.connectedWindow("Sync room");
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.getByTestId("sync-toggle").click();
    await page.getByTestId("empty-sync").getByRole("button", { name: "New sync job" }).click();
    const dialog = page.getByRole("dialog", { name: "New sync job" });
    await dialog.getByLabel("Bucket", { exact: true }).fill("long-log");
    driver.pick([folder]);
    await dialog.getByTestId("sync-job-pick-folder").click();
    await dialog.getByTestId("sync-job-folder").filter({ hasText: folder }).waitFor();
    await dialog.getByRole("checkbox", { name: "Run this job on its timer" }).uncheck();
    await dialog.getByRole("button", { name: "Create job" }).click();
    await dialog.waitFor({ state: "detached" });
    const actions = page.locator(".sync-job__actions");
    await actions.getByRole("checkbox", { name: "Enabled" }).click();
    await page.getByTestId("sync-job-state").filter({ hasNotText: "Disabled" }).waitFor();
    await actions.getByRole("button", { name: "Run now" }).click();
    // A cycle of fourteen uploads: its start, each file and its end.
    const logRows = page.getByTestId("sync-log-body").getByRole("listitem");
    for (;;) {
      if ((await logRows.count()) >= 16) break;
      await new Promise((ok) => setTimeout(ok, 100));
    }
    await page.getByTestId("sync-job-state").filter({ hasText: "Idle" }).waitFor();
    await shot(page, "sync-long-log");
    for (const name of ["Run now", "Edit", "Remove"]) {
      assert.ok(await reachable(actions.getByRole("button", { name })), `${name} can be pressed`);
    }
    assert.ok(await reachable(actions.getByRole("checkbox", { name: "Enabled" })), "Enabled can be pressed");
    check();
  });

  it("closes the bucket suggestions on Escape and keeps the dialog with what was typed", async () => {
    await fake("s3/buckets", { name: "suggested-one" });
    await fake("s3/buckets", { name: "suggested-two" });
    const { page, check } = await suite.connectedWindow("Suggestion room");
    await page.getByTestId("sync-toggle").click();
    await page.getByTestId("empty-sync").getByRole("button", { name: "New sync job" }).click();
    const dialog = page.getByRole("dialog", { name: "New sync job" });
    const bucket = dialog.getByRole("combobox", { name: "Bucket" });
    await bucket.pressSequentially("sugg");
    const list = page.getByRole("listbox", { name: "Buckets of this account" });
    await list.getByRole("option", { name: "suggested-two" }).waitFor();
    await shot(page, "suggestions-open");
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });
    await shot(page, "suggestions-closed");
    assert.ok(await dialog.isVisible(), "the dialog stays open");
    assert.equal(await bucket.inputValue(), "sugg");
    assert.equal(await bucket.evaluate((el) => el === document.activeElement), true);
    // The keyboard picks a suggestion: down to the second, Enter.
    await page.keyboard.press("ArrowDown");
    await list.waitFor();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await list.waitFor({ state: "detached" });
    assert.equal(await bucket.inputValue(), "suggested-two");
    assert.ok(await dialog.isVisible(), "Enter on a suggestion does not submit the form");
    // With the list closed, Escape is the dialog's.
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    check();
  });

  it("rings the control a dialog focuses after a file picker opened by the mouse", async () => {
    const { page, check, driver } = await bucketWindow(1200, "Ring room");
    const upload = join(mkdtempSync(join(tmpdir(), "qv-narrow-ring-")), "ring.txt");
    writeFileSync(upload, "ring");
    suite.cleanups.push(async () => rmSync(join(upload, ".."), { recursive: true, force: true }));
    driver.pick([upload]);
    await page.locator(".toolbar button", { hasText: "Upload\u2026" }).click();
    await page.getByRole("menu", { name: "Upload" }).getByRole("menuitem", { name: "Upload files\u2026" }).click();
    const confirm = page.getByRole("dialog").filter({ has: page.getByRole("button", { name: "Cancel" }) });
    await confirm.waitFor();
    const cancel = confirm.getByRole("button", { name: "Cancel" });
    await page.waitForFunction(() => document.activeElement?.textContent === "Cancel");
    await shot(page, "confirm-focus-ring");
    const ring = await cancel.evaluate((el) => {
      const s = getComputedStyle(el);
      return { style: s.outlineStyle, width: parseFloat(s.outlineWidth), color: s.outlineColor };
    });
    assert.notEqual(ring.style, "none", `the focused Cancel shows a ring: ${JSON.stringify(ring)}`);
    assert.ok(ring.width >= 2, `the ring is drawn: ${JSON.stringify(ring)}`);
    await cancel.click();
    await confirm.waitFor({ state: "detached" });
    check();
  });
});
