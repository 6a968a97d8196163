import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";

const css = readFileSync(new URL("../src/styles/app.css", import.meta.url), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");

const vocabulary = `account account__actions account__badges account__line account__name account__note account__remove
accounts accounts__item--actioned badge badge--error badge--neutral badge--ok badge--warn banner banner--error
banner--warning banner__actions banner__body banner__meta banner__notes banner__progress banner__title banner-slot
banner-slot__notice btn btn--danger btn--inline btn--primary btn--quiet btn--small bucket bucket__name bucket__region
buckets cell cell--head cell--name cell--num colhead crumb crumbs crumbs__account crumbs__item crumbs__item--collapsed crumbs__item--current crumbs__list crumbs__more crumbs__nav
crumbs__sep delete__count
delete__failures delete__folders delete__reason delete__rejected delete__samples details details__actions details__key
dialog dialog--wide dialog__actions dialog__aside dialog__body dialog__danger dialog__scope dialog__title drag-ghost
drag-ghost--move drag-ghost--no-target drag-ghost__hint dragging-objects empty empty__actions empty__hint empty__icon
empty__title field field--check field__error field__hint field__label fieldset icon icon--lg icon--sm kv kv--tight
legal-links legal-links__address legal-links__row legal-links__sep locations-editor locations-editor__label main menu
menu--anchored menu--compact menu__item menu__item--danger menu__label menu__shortcut menu__tick menu-button notice
notice--error notice--warning notice__actions notice__body notice__counts notice__list notice__message notice__title
objects objects--compact objects--drop-target objects--narrow objects__body objects__head pane pane--active pane--with-details pane-divider
page-tip pane-divider__grip panes row row--active row--drop-target row__deleted row__folder row__kind row__name row__text row__warning
scrim settings settings__actions settings__group settings__heading settings__status settings__status--error shell
shell--drop-target shell__body shell__body--no-sidebar shell__body--split shell__body--with-details sidebar sidebar__add
sidebar__add-label sidebar__heading sidebar__heading-label sidebar__section skeleton-row skeleton-rows sso-code state
switch switch__label switch__text sync sync__bar sync__detail sync__heading sync__jobs sync__note sync__notice
sync-form__fixed sync-form__promises sync-form__repoint sync-job sync-job__actions sync-job__arrow sync-job__counts
sync-job__enable sync-job__end sync-job__ends sync-job__meta sync-job__remove sync-job__state sync-log sync-log__at
sync-log__bar sync-log__body sync-log__detail sync-log__error sync-log__filter sync-log__heading sync-log__kind
sync-log__more sync-log__path sync-log__range sync-log__row sync-log__row--error sync-log__row--warn sync-log__scope tabs
tabs__tab titlebar titlebar__mark titlebar__meta titlebar__name titlebar__spacer toolbar toolbar__action
toolbar__actions toolbar__filter toolbar__meta toolbar__status toolbar__toggle toolbar__view transfers
transfers__account transfers__actions transfers__aggregate transfers__aggregate-fill transfers__aggregate-fill--unknown
transfers__bar transfers__bar-fill transfers__bar-fill--unknown transfers__bar-track transfers__body transfers__capped
transfers__clear transfers__conflict transfers__count transfers__direction transfers__empty transfers__error
transfers__filter transfers__hint transfers__key transfers__list transfers__path transfers__progress transfers__rate
transfers__reflow transfers__remapped transfers__route transfers__row transfers__section transfers__section-title
transfers__state transfers__state--cancelled transfers__state--cancelling transfers__state--completed transfers__state--failed
transfers__state--needsdecision transfers__state--paused transfers__state--pausing transfers__state--queued
transfers__state--retrying transfers__state--running transfers__state--skipped transfers__summary transfers__toggle
version version__badges version__body version__id version__meta version__pick versions versions__actions
versions__list visually-hidden`.split(/\s+/);

// Class names used in selectors (the text before each "{"), not in values.
function selectorClasses(sheet: string): Set<string> {
  const found = new Set<string>();
  for (const match of sheet.matchAll(/([^{}]+)\{/g)) {
    for (const cls of match[1].matchAll(/\.(-?[a-zA-Z_][\w-]*)/g)) found.add(cls[1]);
  }
  return found;
}

function block(selector: string): string {
  const start = css.indexOf(`${selector} {`);
  expect(start, selector).toBeGreaterThanOrEqual(0);
  return css.slice(start, css.indexOf("}", start));
}

describe("the style sheet", () => {
  it("styles exactly the class vocabulary", () => {
    const used = selectorClasses(css);
    expect([...used].filter((c) => !vocabulary.includes(c)).sort()).toEqual([]);
    expect(vocabulary.filter((c) => !used.has(c))).toEqual([]);
  });

  it.each([
    ["surface-sunken", "#eceef1", "#131619"],
    ["surface", "#f7f8fa", "#1b1f23"],
    ["surface-raised", "#fff", "#24292e"],
    ["surface-selected", "#c7dcf6", "#214469"],
    ["text", "#16191d", "#eef1f4"],
    ["text-on-accent", "#fff", "#0c1a27"],
    ["accent", "#10559a", "#59a7f5"],
    ["danger", "#9d1f23", "#f4989a"],
    ["focus-ring", "#0b67d0", "#7fb8f8"],
    ["shadow-popover", "0 4px 16px #0000002e", "0 4px 16px #0000008c"],
  ])("--%s is %s light and %s dark, and every theme block maps it", (name, light, dark) => {
    expect(css).toContain(`--light-${name}: ${light};`);
    expect(css).toContain(`--dark-${name}: ${dark};`);
    const root = block(":root");
    expect(root).toContain(`--${name}: var(--light-${name});`);
    expect(block(':root[data-theme="dark"]')).toContain(`--${name}: var(--dark-${name});`);
    expect(block('  :root:not([data-theme="light"])')).toContain(`--${name}: var(--dark-${name});`);
  });

  it("chooses the dark theme from the desktop only when the page is not pinned to light", () => {
    expect(css).toMatch(/@media \(prefers-color-scheme: dark\) \{\s*:root:not\(\[data-theme="light"\]\) \{/);
    expect(block(':root[data-theme="dark"]')).toContain("color-scheme: dark");
    expect(block(":root")).toContain("color-scheme: light");
    expect(block(":root")).toContain("--selection-indicator: var(--accent);");
  });

  it.each([
    "--space-1: .25rem", "--space-6: 2rem", "--radius-lg: 10px", "--icon-size-lg: 32px", "--text-sm: .8125rem",
    "--weight-semibold: 650", "--leading-normal: 1.4", "--dialog-width: 34rem", "--dialog-width-wide: 40rem",
    "--row-height: 32px", "--sidebar-width: 17rem", "--details-width: 20rem", "--pane-min-width: 25rem",
    "--divider-width: 6px", "--duration-fast: .12s",
  ])("holds the token %s", (decl) => {
    expect(block(":root")).toContain(`${decl};`);
  });

  it("narrows the layout at 60rem and reflows transfers at 48rem", () => {
    const narrow = css.slice(css.indexOf("@media (max-width: 60rem)"));
    expect(narrow).toMatch(/grid-template-columns: 12rem minmax\(0, 1fr\)/);
    expect(narrow).toMatch(/\.details,\s*\.sidebar__add-label \{\s*display: none;/);
    expect(css).toContain("@media (max-width: 48rem)");
  });

  it("honours reduced motion and forced colours", () => {
    const reduced = css.slice(css.indexOf("@media (prefers-reduced-motion: reduce)"));
    expect(reduced).toMatch(/animation-duration: \.01ms !important;\s*animation-iteration-count: 1 !important;\s*transition-duration: \.01ms !important;/);
    const forced = css.slice(css.indexOf("@media (forced-colors: active)"));
    expect(forced).toMatch(/\.row\[aria-selected="true"\][\s\S]*background: Highlight;\s*color: HighlightText;/);
  });

  it("has no data: or remote URLs and no imports", () => {
    expect(css).not.toMatch(/url\(/);
    expect(css).not.toMatch(/@import/);
  });
});
