// The built page in Chromium through the real core and the project's S3 fake, measured: long and
// escaped names in a narrow pane, the crumbs of a deep path in split view, the toolbar's counts,
// the grid's columns, the sidebar at 960 px, the active row of a selection, and two dialogs.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { fakeStackSuite } from "./fakeStackSuite.mjs";
import { openBucket } from "./window.mjs";

const suite = fakeStackSuite();
const { fake } = suite;

const deep = "quarterly-reports-by-department/finance-and-accounting/2026-first-quarter/invoices-received-from-suppliers/";
const longName = "an-unusually-long-object-name-that-will-not-fit-in-a-narrow-pane-at-all.csv";
const bellName = "bell-\u0007-in-name-with-more-words-after-it.log";

let filled = false;
async function fill() {
  if (filled) return;
  filled = true;
  await fake("s3/buckets", { name: "analytics-archive-2026", versioning: "Enabled" });
  for (const key of [longName, bellName, `${deep}supplier-invoice-000123.pdf`, "plain.txt"]) {
    await fake("s3/objects", { bucket: "analytics-archive-2026", key, body: "x".repeat(1234) });
  }
  for (let i = 0; i < 6; i++) await fake("s3/objects", { bucket: "analytics-archive-2026", key: `data-${i}.bin`, body: "y".repeat(i * 1000) });
}

/** A window of 1200x800 with the bucket open; in split view the right pane opens it too. */
async function window1200({ split = false } = {}) {
  await fill();
  const opened = await suite.connectedWindow("Layout account with a long label");
  const { page } = opened;
  await page.setViewportSize({ width: 1200, height: 800 });
  await openBucket(page, "analytics-archive-2026");
  // A lone pane is the window's main part; split view holds two sections.
  const pane = (id) => (split ? page.locator(`section.pane[data-pane="${id}"]`) : page.locator("main.main"));
  await page.getByTestId("listing-status").filter({ hasText: "All loaded" }).first().waitFor({ state: "attached" });
  if (split) {
    await page.getByTestId("split-toggle").click();
    await pane("b").waitFor();
    await pane("b").click();
    await page.locator(".account__name", { hasText: "Layout account" }).click();
    await openBucket(page, "analytics-archive-2026");
    await pane("b").getByTestId("listing-status").filter({ hasText: "All loaded" }).waitFor({ state: "attached" });
  }
  return { ...opened, pane };
}

const box = (locator) => locator.evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, cut: el.scrollWidth > el.clientWidth + 1 };
});
// The contrast ratio of two sRGB colours given as [r, g, b].
const contrast = (a, b) => {
  const lum = (rgb) => {
    const [r, g, bl] = rgb.slice(0, 3).map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
const within = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;

describe("the layout through the real core", () => {
  for (const split of [false, true]) {
    it(`ends names in an ellipsis and keeps the hidden-character mark in its cell (split ${split})`, async () => {
      const { page, check, pane } = await window1200({ split });
      const grid = pane(split ? "b" : "a");
      for (const [key, mark] of [[longName, false], [bellName, true]]) {
        const row = grid.locator(`[role=row][data-key="${key}"]`);
        const text = row.locator(".row__text");
        assert.equal(await text.evaluate((el) => getComputedStyle(el).textOverflow), "ellipsis");
        const cell = await box(row.locator(".cell--name"));
        if (mark) {
          const warning = await box(row.locator(".row__warning"));
          assert.ok(warning.width > 0 && within(warning, cell), `the mark ${JSON.stringify(warning)} lies in its cell ${JSON.stringify(cell)}`);
        } else {
          assert.ok((await box(text)).cut, "the long name is cut");
          assert.ok(within(await box(text), cell));
        }
      }
      check();
    });
  }

  it("keeps a deep path's crumbs in their pane, with the middle in a menu and the current folder and account shown", async () => {
    const { page, check, pane } = await window1200({ split: true });
    const left = pane("a");
    await left.click();
    for (const folder of deep.split("/").filter(Boolean)) {
      await left.locator(".row__folder", { hasText: new RegExp(`^${folder}$`) }).click();
      await left.locator(".crumb[aria-current=page]", { hasText: folder.slice(0, 8) }).waitFor();
    }
    const paneBox = await box(left);
    const crumbs = left.locator(".crumbs");
    assert.ok(within(await box(crumbs), paneBox), "the crumbs stay inside their pane");
    for (const part of await crumbs.locator(".crumb, .crumbs__account").all()) {
      assert.ok(within(await box(part), paneBox), "every crumb stays inside the pane");
    }
    const current = await box(left.locator(".crumb[aria-current=page]"));
    const account = await box(left.getByTestId("current-account"));
    assert.ok(current.width >= 100, `the current folder reads (${current.width} px)`);
    assert.ok(account.width >= 80, `the account label reads (${account.width} px)`);
    // The folders between sit in the menu, and each leads there.
    await left.locator(".crumbs__more").click();
    const menu = page.getByRole("menu", { name: "Folders on the way" });
    assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["quarterly-reports-by-department", "finance-and-accounting"]);
    await menu.getByRole("menuitem", { name: "finance-and-accounting" }).click();
    await left.locator(".crumb[aria-current=page]", { hasText: "finance-and-accounting" }).waitFor();
    check();
  });

  it("shows a narrow pane's counts, dates and sizes whole, and marks the active row of a selection apart", async () => {
    const { page, check, pane } = await window1200({ split: true });
    const right = pane("b");
    await right.locator("button", { hasText: "More" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Show deleted objects" }).or(page.getByRole("menuitem", { name: "Show deleted objects" })).click();
    for (const [i, key] of ["data-0.bin", "data-2.bin", "data-4.bin"].entries()) {
      await right.locator(`[data-key="${key}"] .cell--num`).click({ modifiers: i === 0 ? [] : ["Control"] });
    }
    const counts = right.getByTestId("listing-counts");
    await right.locator(".toolbar .toolbar__meta", { hasText: "3 selected" }).waitFor({ state: "attached" });
    const deleted = right.getByTestId("deleted-status");
    await deleted.filter({ hasText: "No deleted objects in this folder" }).waitFor();
    assert.equal((await box(deleted)).cut, false, await deleted.textContent());
    // A bar narrower than 620 px keeps the counts and the selection for assistive technology only.
    assert.ok((await box(right.locator(".toolbar"))).width < 620);
    assert.equal(await counts.getAttribute("class"), "visually-hidden");
    assert.match(await counts.textContent(), /^\d+ folders? · \d+ objects? · /);
    // Every cell but the name reads whole, and the name keeps most of the room.
    const cells = await right.locator(".objects__body [role=row] [role=gridcell]:not(.cell--name)").evaluateAll((els) =>
      els.map((el) => ({ text: el.textContent, cut: el.scrollWidth > el.clientWidth + 1 })),
    );
    assert.ok(cells.length > 0);
    assert.deepEqual(cells.filter((c) => c.cut), []);
    assert.ok((await box(right.locator(".objects__head .cell--name"))).width >= 180);
    // The active row carries a cue of its own besides the selection's frame and colour.
    const shadows = await right.locator(".objects__body [role=row][aria-selected=true]").evaluateAll((rows) =>
      rows.map((r) => ({ active: r.classList.contains("row--active"), shadow: getComputedStyle(r).boxShadow })),
    );
    const active = shadows.filter((s) => s.active);
    assert.equal(active.length, 1);
    for (const other of shadows.filter((s) => !s.active)) assert.notEqual(other.shadow, active[0].shadow);
    assert.match(active[0].shadow, /6px 0px 0px/);
    // Its bar and outline stand apart from the selection's blue ring: a bar of another colour, darker
    // than the ring by a wide step (a bar of the focus ring's blue beside it differs by 1.3), and
    // an outline drawn inside the ring rather than on it.
    const look = await right.locator(".objects__body [role=row].row--active").evaluate((r) => {
      const style = getComputedStyle(r);
      return { shadow: style.boxShadow, offset: parseFloat(style.outlineOffset) };
    });
    const [bar, ring] = [...look.shadow.matchAll(/rgba?\(([^)]*)\)/g)].map((m) => m[1].split(",").map(Number));
    assert.ok(contrast(bar, ring) >= 2, `bar ${bar} against ring ${ring}: ${contrast(bar, ring).toFixed(2)}`);
    assert.ok(look.offset <= -4, `the outline sits inside the ring (offset ${look.offset})`);
    check();
  });

  for (const width of [1200, 820]) {
    it(`keeps Add account's tab strip inside the dialog at ${width} px`, async () => {
      const { page, check } = await window1200();
      await page.setViewportSize({ width, height: 800 });
      await page.getByRole("button", { name: "Add account" }).first().click();
      const dialog = page.getByRole("dialog", { name: "Add account" });
      const strip = dialog.getByRole("tablist", { name: "Credential source" });
      const outer = await box(strip);
      assert.equal(outer.cut, false, "nothing scrolls out of the strip");
      assert.ok(within(outer, await box(dialog.locator(".dialog__body"))), "the strip stays in the dialog's body");
      for (const tab of await strip.getByRole("tab").all()) assert.ok(within(await box(tab), outer), await tab.textContent());
      check();
    });
  }

  it("gives bucket names the sidebar's line at 960 px, with the region under them", async () => {
    const { page, check } = await window1200();
    await page.setViewportSize({ width: 960, height: 800 });
    const bucket = page.locator(".bucket", { hasText: "analytics-archive-2026" });
    const name = await box(bucket.locator(".bucket__name"));
    const region = await box(bucket.locator(".bucket__region"));
    assert.ok(name.width >= 120, `the name has ${name.width} px`);
    assert.ok(region.top >= name.bottom - 1, "the region sits under the name");
    assert.ok(await bucket.locator(".bucket__region").evaluate((el) => el.getClientRects().length === 1 && el.offsetHeight < 24), "on one line");
    check();
  });

  it("keeps Add account's buttons in view with the endpoint open, and Settings' labels apart from their hints", async () => {
    const { page, check } = await window1200();
    await page.getByRole("button", { name: "Add account" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Add account" });
    await dialog.getByRole("tab", { name: "Access key" }).click();
    await dialog.getByText("Custom S3 endpoint").click();
    await dialog.getByLabel("Endpoint URL").waitFor();
    const submit = await box(dialog.getByRole("button", { name: "Add account" }));
    const shown = await box(dialog);
    assert.ok(submit.bottom <= Math.min(800, shown.bottom), `the submit button ends at ${submit.bottom}`);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Settings" }).click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    // This build has no update key: its Updates group says so, with no switch that would do nothing.
    await settings.getByText("Updates are not set up for this build, so Quorvane never checks for them.").waitFor();
    const switches = settings.locator("label.switch");
    assert.ok((await switches.count()) >= 1);
    for (const one of await switches.all()) {
      const label = await box(one.locator(".switch__label"));
      const hint = await box(one.locator(".field__hint"));
      assert.ok(hint.top >= label.bottom - 1, "the hint starts under its label");
    }
    check();
  });
});
