import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { guardedPage, launchBrowser, serveDirectory } from "./support.mjs";

const harness = fileURLToPath(new URL("../dist-harness", import.meta.url));
let server;
let browser;

before(async () => {
  server = await serveDirectory(harness);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function open(name) {
  const guarded = await guardedPage(browser.context);
  await guarded.page.goto(`${server.url}/?case=${name}`);
  return guarded;
}

const focusedTestId = (page) => page.evaluate(() => document.activeElement?.getAttribute("data-testid") ?? document.activeElement?.getAttribute("role"));

describe("Modal", () => {
  it("keeps the focus inside after a click on the scrim, past controls taken out of the tab order", async () => {
    const { page, check } = await open("trap");
    await page.getByRole("dialog", { name: "Trap" }).waitFor();
    assert.equal(await focusedTestId(page), "first");
    assert.equal(await page.getByTestId("behind").evaluate((el) => el.closest("[inert]") !== null), true, "the page behind is inert");
    await page.mouse.click(5, 5);
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedTestId(page), "work", "Shift+Tab from the scrim lands on the dialog's last control");
    await page.keyboard.press("Tab");
    assert.equal(await focusedTestId(page), "first", "Tab wraps past the button taken out of the order");
    await page.keyboard.press("Tab");
    assert.equal(await focusedTestId(page), "tab-0", "only the chosen tab is in the order");
    await page.keyboard.press("Tab");
    assert.equal(await focusedTestId(page), "work");
    check();
  });

  it("pulls the focus back when the focused button disables itself, and Escape still closes", async () => {
    const { page, check } = await open("trap");
    await page.getByTestId("work").click();
    await page.waitForFunction(() => document.querySelector('[data-testid="work"]').disabled);
    await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "dialog");
    await page.keyboard.press("Tab");
    assert.equal(await focusedTestId(page), "first");
    await page.keyboard.press("Escape");
    await page.getByTestId("state").filter({ hasText: "closed" }).waitFor();
    assert.equal(await page.getByTestId("behind").evaluate((el) => el.closest("[inert]") === null), true, "inert is lifted");
    check();
  });

  it("traps the focus, closes on Escape and gives the focus back", async () => {
    const { page, check } = await open("modal");
    await page.getByTestId("opener").click();
    const dialog = page.getByRole("dialog", { name: "Rename object" });
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute("aria-modal"), "true");
    assert.equal(await focusedTestId(page), "name", "the data-autofocus element takes the focus");

    await page.keyboard.press("Tab");
    assert.equal(await focusedTestId(page), "cancel");
    await page.keyboard.press("Tab");
    assert.equal(await focusedTestId(page), "save");
    await page.keyboard.press("Tab");
    assert.equal(await focusedTestId(page), "name", "Tab on the last wraps to the first; hidden buttons are skipped");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedTestId(page), "save", "Shift+Tab on the first wraps to the last");

    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await focusedTestId(page), "opener");
    assert.equal(await page.evaluate(() => document.body.dataset.windowEscapes), undefined, "Escape stops at the dialog");
    check();
  });

  it("a dialog that cannot close keeps the focus on itself and swallows Escape", async () => {
    const { page, check } = await open("locked");
    const dialog = page.getByRole("dialog", { name: "Deleting" });
    await dialog.waitFor();
    assert.equal(await focusedTestId(page), "dialog", "the only button is disabled, so the dialog holds the focus");
    assert.equal(await page.getByRole("button", { name: "Cancel" }).getAttribute("title"), "The delete is running.");
    await page.keyboard.press("Tab");
    assert.equal(await focusedTestId(page), "dialog");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedTestId(page), "dialog");
    await page.keyboard.press("Escape");
    assert.equal(await dialog.count(), 1);
    assert.equal(await page.evaluate(() => document.body.dataset.closed), undefined);
    assert.equal(await page.evaluate(() => document.body.dataset.windowEscapes), undefined);
    assert.equal(await page.getByTestId("confirm-scope").textContent(), "3 objects in b");
    check();
  });
});

describe("Menu", () => {
  it("opens with Arrow Down, skips disabled items, wraps, and chooses with Enter", async () => {
    const { page, check } = await open("menu");
    const button = page.getByRole("button", { name: "Sort" });
    await button.focus();
    await page.keyboard.press("ArrowDown");
    const menu = page.getByRole("menu", { name: "Sort by" });
    await menu.waitFor();
    assert.equal(await button.getAttribute("aria-expanded"), "true");
    const box = await menu.boundingBox();
    assert.ok(box && box.x >= 0 && box.y > 0, "the menu stays inside the window");
    const focusedName = () => page.evaluate(() => document.activeElement?.textContent);
    assert.equal(await focusedName(), "NameCtrl+1", "the first enabled item takes the focus");
    assert.equal(await page.getByRole("menuitemcheckbox", { name: "Name" }).getAttribute("aria-checked"), "true");
    assert.equal(await page.getByRole("menuitemcheckbox", { name: "Name" }).getAttribute("aria-keyshortcuts"), "Ctrl+1");

    await page.keyboard.press("ArrowUp");
    assert.equal(await focusedName(), "Date", "Arrow Up on the first enabled item goes to the last enabled one");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focusedName(), "NameCtrl+1");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focusedName(), "Size");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focusedName(), "Date", "disabled items are skipped");
    await page.keyboard.press("Home");
    assert.equal(await focusedName(), "NameCtrl+1");
    await page.keyboard.press("End");
    assert.equal(await focusedName(), "Date");

    await page.keyboard.press("Enter");
    await menu.waitFor({ state: "detached" });
    assert.equal(await page.getByTestId("chosen").textContent(), "date");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Sort", "the focus returns to the button");
    assert.equal(await button.getAttribute("aria-expanded"), "false");
    check();
  });

  it("closes on Escape without reaching the window, on an outside press, and toggles from its own button", async () => {
    const { page, check } = await open("menu");
    const button = page.getByRole("button", { name: "Sort" });
    const menu = page.getByRole("menu", { name: "Sort by" });

    await button.click();
    await menu.waitFor();
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.body.dataset.windowEscapes), undefined);

    await button.click();
    await menu.waitFor();
    await button.click();
    await menu.waitFor({ state: "detached" });

    await button.click();
    await menu.waitFor();
    await page.mouse.click(600, 400); // empty page, outside both menu and button
    await menu.waitFor({ state: "detached" });
    assert.equal(await page.getByTestId("chosen").textContent(), "");
    check();
  });
});

describe("ErrorNotice", () => {
  it("shows the presented error with its recovery action, and the action recovers", async () => {
    const { page, check } = await open("notice");
    const notice = page.getByRole("alert");
    await notice.waitFor();
    assert.equal(await notice.getAttribute("class"), "notice notice--error");
    assert.equal(await notice.locator(".notice__title").textContent(), "AWS is rate-limiting these requests");
    assert.equal(await notice.locator(".notice__body").textContent(), "AWS asked us to slow down. Try again in about 3 s.");
    assert.equal(await notice.locator(".notice__message").textContent(), "Slow down\\u202E please.");
    const retry = notice.getByRole("button", { name: "Try again" });
    await retry.click();
    await page.getByTestId("result").filter({ hasText: "1 buckets" }).waitFor();
    assert.equal(await page.getByRole("alert").count(), 0);
    check();
  });
});

describe("style sheet in the browser", () => {
  const width = (page, id) => page.getByTestId(id).evaluate((el) => el.getBoundingClientRect().width);

  it("keeps 17rem for the sidebar and 20rem for details on a wide window", async () => {
    const { page, check } = await open("layout&details=open");
    await page.setViewportSize({ width: 1200, height: 700 });
    assert.equal(await width(page, "sidebar"), 272);
    assert.equal(await width(page, "details"), 320);
    assert.equal(await width(page, "main"), 1200 - 272 - 320);
    check();
  });

  it("at 960 pixels narrows the sidebar to 12rem and lays the details over the content's end; with the sidebar closed the content takes all", async () => {
    const { page, check } = await open("layout&details=open");
    await page.setViewportSize({ width: 960, height: 700 });
    assert.equal(await width(page, "sidebar"), 192);
    // The overlay is laid out after the resize; on a busy machine not yet when the sidebar is.
    await page.getByTestId("details").waitFor({ state: "visible" });
    assert.equal(await width(page, "details"), 320);
    assert.equal(await page.getByTestId("details").evaluate((el) => el.getBoundingClientRect().right), 960);
    assert.equal(await width(page, "main"), 960 - 192);

    const closed = await open("layout&details=open&sidebar=closed");
    await closed.page.setViewportSize({ width: 960, height: 700 });
    await closed.page.getByTestId("sidebar").waitFor({ state: "hidden" });
    assert.equal(await width(closed.page, "main"), 960);
    check();
    closed.check();
  });

  it("stops the skeleton shimmer under reduced motion", async () => {
    const { page, check } = await open("layout");
    const animation = () =>
      page.locator(".skeleton-row").first().evaluate((el) => {
        const s = getComputedStyle(el);
        return [s.animationDuration, s.animationIterationCount];
      });
    assert.deepEqual(await animation(), ["1.4s", "infinite"]);
    await page.emulateMedia({ reducedMotion: "reduce" });
    const [duration, count] = await animation();
    assert.ok(parseFloat(duration) <= 0.00001, duration);
    assert.equal(count, "1");
    check();
  });

  it("keeps a disabled primary or danger button's look under the pointer", async () => {
    const { page, check } = await open("layout");
    await page.evaluate(() => {
      for (const kind of ["primary", "danger"]) {
        const button = document.createElement("button");
        button.className = `btn btn--${kind}`;
        button.disabled = true;
        button.textContent = kind;
        button.dataset.testid = `disabled-${kind}`;
        button.style.cssText = "position: fixed; left: 20px; z-index: 9999";
        button.style.top = kind === "primary" ? "20px" : "80px";
        document.body.append(button);
      }
    });
    for (const kind of ["primary", "danger"]) {
      const button = page.getByTestId(`disabled-${kind}`);
      const look = () => button.evaluate((el) => getComputedStyle(el).backgroundColor);
      await page.mouse.move(5, 5);
      const away = await look();
      await button.hover({ force: true });
      assert.equal(await look(), away, kind);
    }
    check();
  });

  it("keeps a selected row distinguishable under forced colours", async () => {
    const { page, check } = await open("layout");
    await page.emulateMedia({ forcedColors: "active" });
    const colours = (id) =>
      page.getByTestId(id).evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]);
    const selected = await colours("selected");
    const plain = await colours("plain");
    assert.notDeepEqual(selected[0], plain[0]);
    assert.notDeepEqual(selected[1], plain[1]);
    check();
  });
});
