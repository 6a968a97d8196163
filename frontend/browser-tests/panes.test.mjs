import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { buildPanesHarness } from "./panesHarness.mjs";
import { guardedPage, launchBrowser, serveDirectory } from "./support.mjs";

let harness;
let server;
let browser;

before(async () => {
  harness = await buildPanesHarness();
  server = await serveDirectory(harness.dir);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
  harness?.remove();
});

async function open(query = "") {
  const guarded = await guardedPage(browser.context);
  await guarded.page.setViewportSize({ width: 1400, height: 800 });
  await guarded.page.goto(`${server.url}/${query}`);
  await guarded.page.getByTestId("listing-status").filter({ hasText: "All loaded" }).first().waitFor();
  return guarded;
}

const grid = (page) => page.getByRole("grid").first();
// The grid names its active row before the virtualiser has rendered it after a long jump,
// so wait until the named row exists (or none is named) before reading it.
const activeRow = async (page) => {
  await page.waitForFunction(() => {
    const id = document.querySelector('[role="grid"]')?.getAttribute("aria-activedescendant");
    return !id || document.getElementById(id) !== null;
  });
  return page.evaluate(() => {
    const g = document.querySelector('[role="grid"]');
    const id = g?.getAttribute("aria-activedescendant");
    const row = id ? document.getElementById(id) : null;
    return row ? { key: row.dataset.key, index: Number(row.getAttribute("aria-rowindex")), selected: row.getAttribute("aria-selected") } : null;
  });
};
const selectedKeys = (page) =>
  page.evaluate(() => Array.from(document.querySelectorAll('[role="row"][aria-selected="true"]')).map((r) => r.dataset.key));
const shownKeys = (page) => page.evaluate(() => Array.from(document.querySelectorAll(".objects__body [role=row]")).map((r) => r.dataset.key));

// A key's effect is rendered on the page's own time: what it leads to is polled for (bounded by
// the suite's limit), never read once right after the press.
async function settles(read, expected, message) {
  let last;
  for (let tries = 0; tries < 600; tries++) {
    last = await read();
    try {
      assert.deepEqual(last, expected, message);
      return last;
    } catch {
      await new Promise((ok) => setTimeout(ok, 50));
    }
  }
  assert.deepEqual(last, expected, message);
}
const count = (read) => async () => (await read()).length;

async function tabToGrid(page) {
  for (let i = 0; i < 20; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate(() => document.activeElement?.getAttribute("role") === "grid")) return;
  }
  throw new Error("Tab never reached the grid");
}

describe("the object grid", () => {
  it("holds 2,503 rows but renders only those in view, and is driven by keys alone", async () => {
    const { page, check } = await open();
    const g = grid(page);
    assert.equal(await g.getAttribute("aria-rowcount"), "2504");
    assert.equal(await g.getAttribute("aria-multiselectable"), "true");
    const rendered = (await shownKeys(page)).length;
    assert.ok(rendered > 10 && rendered < 60, `rendered ${rendered} rows`);
    assert.equal(await page.getByTestId("listing-counts").textContent(), "3 folders · 2,500 objects · 118 MB");

    await tabToGrid(page);
    await page.keyboard.press("ArrowDown");
    await settles(() => activeRow(page), { key: "archive/", index: 2, selected: "true" });
    await page.keyboard.press("End");
    await settles(() => activeRow(page), { key: "file-2499.bin", index: 2504, selected: "true" });
    const gridBox = await g.boundingBox();
    const inView = async () => {
      const box = await page.locator('[data-key="file-2499.bin"]').boundingBox();
      return box !== null && box.y + box.height <= gridBox.y + gridBox.height + 1;
    };
    await settles(inView, true, "the last row is scrolled into view");

    await page.keyboard.press("Home");
    await page.keyboard.press("PageDown");
    const step = Math.max(1, Math.floor(gridBox.height / 32) - 1);
    await settles(async () => (await activeRow(page))?.index, 2 + step);
    await page.keyboard.press("Shift+ArrowDown");
    await page.keyboard.press("Shift+ArrowDown");
    await settles(count(() => selectedKeys(page)), 3);
    await page.keyboard.press("Control+ArrowDown");
    await page.keyboard.press("Space");
    await settles(count(() => selectedKeys(page)), 4, "Ctrl moves without selecting; Space adds the active row");
    await page.keyboard.press("Escape");
    await settles(() => selectedKeys(page), []);
    await page.keyboard.press("Control+a");
    await page.getByRole("button", { name: "Download 2,503…" }).waitFor();

    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "photos", exact: true }).filter({ has: page.locator("xpath=self::*[@aria-current='page']") }).waitFor();
    await page.getByTestId("listing-status").filter({ hasText: "All loaded" }).waitFor();
    await settles(() => shownKeys(page), ["photos/2025/", "photos/cat.jpg", "photos/dog.jpg"], "the folder's own marker is no row");
    // The grid that came back with the folder's rows has the focus again, so Backspace works at once.
    await settles(() => page.evaluate(() => document.activeElement?.getAttribute("role")), "grid");
    await page.keyboard.press("Backspace");
    await page.getByTestId("listing-counts").filter({ hasText: "2,500 objects" }).waitFor();
    check();
  });

  it("sorts by a column header and filters the loaded names", async () => {
    const { page, check } = await open();
    // The headers' sort buttons follow the grid in the tab order and sort from the keyboard.
    await tabToGrid(page);
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Size");
    await page.keyboard.press("Enter");
    assert.equal(await page.getByRole("columnheader", { name: "Size" }).getAttribute("aria-sort"), "ascending");
    assert.equal(await activeRow(page), null, "Enter on a header opens no row");
    await page.keyboard.press("Space");
    assert.equal(await page.getByRole("columnheader", { name: "Size" }).getAttribute("aria-sort"), "descending");
    await page.getByRole("button", { name: "Name" }).click();
    await page.getByRole("button", { name: "Size" }).click();
    assert.equal(await page.getByRole("columnheader", { name: "Size" }).getAttribute("aria-sort"), "ascending");
    await page.getByRole("button", { name: "Size" }).click();
    assert.equal(await page.getByRole("columnheader", { name: "Size" }).getAttribute("aria-sort"), "descending");
    assert.deepEqual((await shownKeys(page)).slice(0, 4), ["photos/", "logs/", "archive/", "file-2499.bin"]);
    assert.equal(await page.getByRole("columnheader", { name: "Name" }).getAttribute("aria-sort"), "none");

    await page.getByRole("searchbox", { name: "Filter loaded objects by name" }).fill("FILE-249");
    await page.getByTestId("listing-counts").filter({ hasText: "(of 2,503 loaded)" }).waitFor();
    assert.equal((await shownKeys(page)).length, 10);
    await page.getByRole("searchbox").fill("nothing-like-this");
    await page.getByTestId("empty-filter").waitFor();
    await page.getByRole("button", { name: "Clear filter" }).click();
    await page.getByRole("grid").waitFor();
    check();
  });

  it("opens the object menu from the keyboard and from a right click, and copies keys", async () => {
    const { page, check } = await open();
    await tabToGrid(page);
    for (const _ of [1, 2, 3, 4, 5]) await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Shift+F10");
    const menu = page.getByRole("menu", { name: "Object actions" });
    await menu.waitFor();
    const rowBox = await page.locator('[data-key="file-0001.png"]').boundingBox();
    const menuBox = await menu.boundingBox();
    assert.ok(Math.abs(menuBox.x - rowBox.x) < 2 && Math.abs(menuBox.y - (rowBox.y + rowBox.height)) < 2, "at the row's lower left corner");
    assert.match(await page.getByRole("menuitem", { name: "Copy to other pane…" }).getAttribute("title"), /^Copying between folders needs split view\./);
    assert.equal(await page.getByRole("menuitem", { name: "Copy to other pane…" }).isDisabled(), true, "copying needs split view");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("role")), "grid", "the focus returns to the grid");
    await page.keyboard.press("End");
    // The last row is drawn only once the grid has scrolled to it; the menu is anchored to it.
    await page.locator('[data-key="file-2499.bin"]').waitFor();
    await page.keyboard.press("Shift+F10");
    await menu.waitFor();
    const low = await menu.boundingBox();
    assert.ok(low.y + low.height <= 800, "a menu near the bottom stays inside the window");
    await page.keyboard.press("Escape");

    await page.keyboard.press("Shift+ArrowUp");
    await page.keyboard.press("Shift+ArrowUp");
    await page.locator('[data-key="file-2498.zip"]').click({ button: "right" });
    await page.getByRole("menuitem", { name: "Copy 3 keys" }).click();
    assert.deepEqual(await page.evaluate(() => window.__clipboard), ["file-2497.png\nfile-2498.zip\nfile-2499.bin"]);
    await page.getByTestId("pane-action-note").filter({ hasText: "Copied 3 keys." }).waitFor();

    await page.keyboard.press("Home");
    await page.locator('[data-key="file-0001.png"]').click({ button: "right" });
    assert.deepEqual(await selectedKeys(page), ["file-0001.png"], "a row outside the selection is selected alone");
    await page.getByRole("menuitem", { name: "Delete…" }).waitFor();
    await page.keyboard.press("Escape");
    check();
  });
});

describe("details, versions and deleted objects", () => {
  it("shows an object's facts and versions, and a deleted object with its delete marker", async () => {
    const { page, check } = await open();
    await page.getByRole("checkbox", { name: "Show deleted objects" }).check();
    await page.getByTestId("listing-counts").filter({ hasText: "· 1 deleted" }).waitFor();
    await page.locator('[data-key="file-0001.png"]').dblclick();
    const details = page.getByRole("complementary", { name: "Object details" });
    await details.getByTestId("details-facts").waitFor();
    assert.equal(await details.getByTestId("details-key").textContent(), "file-0001.png");
    assert.match(await details.getByTestId("details-facts").textContent(), /CRC32AAAA\\u0007/);
    const versions = details.getByRole("region", { name: "Versions" });
    await versions.getByRole("checkbox").first().waitFor();
    assert.equal(await versions.getByRole("checkbox").count(), 2);
    await versions.getByRole("checkbox").first().check();
    await versions.getByTestId("versions-latest-hint").waitFor();

    await details.getByRole("button", { name: "Create shareable link…" }).click();
    const dialog = page.getByRole("dialog", { name: "Create a shareable link" });
    await dialog.getByRole("combobox", { name: "Link expires in" }).selectOption("3600");
    await dialog.getByRole("button", { name: "Create link" }).click();
    const url = dialog.getByTestId("presign-url");
    await url.waitFor();
    assert.equal(await url.getAttribute("type"), "password");
    assert.match(await url.inputValue(), /X-Amz-Expires=3600$/);
    await dialog.getByRole("button", { name: "Copy link" }).click();
    await dialog.getByText("Copied to the clipboard.").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await page.getByRole("searchbox").fill("gone");
    const gone = page.locator('[data-key="gone.txt"]');
    await gone.waitFor();
    assert.equal(await gone.getAttribute("aria-selected"), null, "deleted rows cannot be selected");
    await gone.locator(".badge").filter({ hasText: "Deleted" }).waitFor();
    await gone.dblclick();
    await details.getByRole("alert").filter({ hasText: "Object deleted" }).waitFor();
    await details.getByText("Delete marker", { exact: true }).waitFor();
    assert.equal(await details.getByRole("button", { name: "Download…" }).getAttribute("aria-disabled"), "true");
    await details.getByRole("checkbox", { name: /^Delete marker v-del/ }).check();
    await details.getByRole("button", { name: "Restore (remove delete marker)" }).waitFor();
    await details.getByRole("button", { name: "Close" }).click();
    await details.waitFor({ state: "detached" });
    check();
  });
});

describe("listings", () => {
  it("cancels a streaming listing when the user opens another folder", async () => {
    const guarded = await guardedPage(browser.context);
    const { page, check } = guarded;
    await page.setViewportSize({ width: 1400, height: 800 });
    await page.goto(`${server.url}/?pageDelay=300`);
    await page.getByTestId("listing-status").filter({ hasText: "Loading more" }).waitFor();
    await page.getByRole("button", { name: "photos", exact: true }).click();
    await page.getByTestId("listing-status").filter({ hasText: "All loaded" }).waitFor();
    const cancelled = await page.evaluate(() => [...window.__cancelled]);
    assert.ok(cancelled.length >= 1, "the root listing was cancelled");
    await new Promise((ok) => setTimeout(ok, 700));
    assert.deepEqual(await shownKeys(page), ["photos/2025/", "photos/cat.jpg", "photos/dog.jpg"], "no late page of the old folder mixes in");
    check();
  });
});

describe("split view", () => {
  it("shows two panes around a keyboard-driven divider", async () => {
    const { page, check } = await open("?split=1");
    const panes = page.locator("section.pane");
    assert.equal(await panes.count(), 2);
    assert.equal(await panes.nth(0).getAttribute("aria-label"), "Left pane");
    assert.equal(await page.getByRole("grid", { name: "Objects in the right pane" }).count(), 1);
    const divider = page.getByRole("separator", { name: "Resize the panes" });
    await divider.focus();
    await page.keyboard.press("ArrowLeft");
    assert.equal(await divider.getAttribute("aria-valuenow"), "48");
    await page.keyboard.press("Home");
    assert.equal(await divider.getAttribute("aria-valuenow"), "20");
    await page.keyboard.press("Enter");
    assert.equal(await divider.getAttribute("aria-valuetext"), "50% to the left pane");
    await page.getByRole("button", { name: "More" }).first().click();
    await page.getByRole("menu", { name: "More object actions" }).getByRole("menuitemcheckbox", { name: "Show deleted objects" }).waitFor();
    await page.keyboard.press("Escape");
    if (process.env.QV_SCREENSHOTS) await page.screenshot({ path: `${process.env.QV_SCREENSHOTS}/panes-split.png` });
    check();
  });
});

describe("dragging rows between panes", () => {
  it("shows the ghost, follows the pane under the pointer and switches to Move with Shift", async () => {
    const { page, check } = await open("?split=1");
    const source = page.locator('section[data-pane="a"] [data-key="file-0001.png"]');
    const from = await source.boundingBox();
    const rightGrid = page.getByRole("grid", { name: "Objects in the right pane" });
    const to = await rightGrid.boundingBox();
    const ghost = page.getByTestId("drag-ghost");

    await page.mouse.move(from.x + 40, from.y + 10);
    await page.mouse.down();
    await page.mouse.move(from.x + 43, from.y + 10);
    assert.equal(await ghost.count(), 0, "3 px is still a click");
    await page.mouse.move(from.x + 80, from.y + 60, { steps: 3 });
    await ghost.waitFor();
    assert.equal(await ghost.getAttribute("class"), "drag-ghost drag-ghost--no-target", "its own pane takes no drop");
    assert.equal(await ghost.textContent(), "Copy 1 itemHold Shift to move");

    await page.mouse.move(to.x + to.width / 2, to.y + to.height - 40, { steps: 4 });
    await page.waitForFunction(() => document.querySelector(".objects--drop-target") !== null);
    assert.equal(await ghost.getAttribute("class"), "drag-ghost");
    const folder = page.locator('section[data-pane="b"] [data-drop-prefix="photos/2025/"]');
    const folderBox = await folder.boundingBox();
    await page.mouse.move(folderBox.x + 60, folderBox.y + 10, { steps: 2 });
    await page.waitForFunction(() => document.querySelector('[data-drop-prefix="photos/2025/"].row--drop-target') !== null);

    await page.keyboard.down("Shift");
    await page.waitForFunction(() => document.querySelector('[data-testid="drag-ghost"]')?.dataset.mode === "Move");
    assert.match(await ghost.textContent(), /^Move 1 itemRelease Shift to copy$/);
    assert.match(await ghost.getAttribute("class"), /drag-ghost--move/);
    await page.keyboard.up("Shift");
    await page.waitForFunction(() => document.querySelector('[data-testid="drag-ghost"]')?.dataset.mode === "Copy");
    assert.equal(await page.evaluate(() => document.body.classList.contains("dragging-objects")), true);

    await page.mouse.up();
    await ghost.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.body.classList.contains("dragging-objects")), false);
    await page.locator('section[data-pane="a"] [data-testid="pane-action-note"]').filter({ hasText: "This action is not available yet." }).waitFor();
    check();
  });

  it("Escape ends a drag without dropping", async () => {
    const { page, check } = await open("?split=1");
    const from = await page.locator('section[data-pane="a"] [data-key="file-0002.zip"]').boundingBox();
    await page.mouse.move(from.x + 40, from.y + 10);
    await page.mouse.down();
    await page.mouse.move(from.x + 900, from.y + 40, { steps: 5 });
    await page.getByTestId("drag-ghost").waitFor();
    await page.keyboard.press("Escape");
    await page.getByTestId("drag-ghost").waitFor({ state: "detached" });
    await page.mouse.up();
    assert.equal(await page.locator('section[data-pane="a"] [data-testid="pane-action-note"]').textContent(), "");
    check();
  });
});
