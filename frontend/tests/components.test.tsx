import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { AppMark } from "../src/ui/AppMark";
import { ConfirmDialog } from "../src/ui/ConfirmDialog";
import { EmptyState } from "../src/ui/EmptyState";
import { Icon } from "../src/ui/Icon";
import { icons } from "../src/ui/icons";
import { Menu } from "../src/ui/Menu";
import { Modal } from "../src/ui/Modal";
import { ReasonButton } from "../src/ui/ReasonButton";
import { SkeletonRows } from "../src/ui/SkeletonRows";

const noop = () => {};

describe("icons", () => {
  const names = `split-view sidebar add sync transfer-retrying settings theme-system theme-light theme-dark account bucket
    folder folder-open search sort-ascending sort-descending disclosure-expanded disclosure-collapsed file file-text
    file-image file-archive checked transfer-completed hidden-characters transfer-queued transfer-running
    transfer-paused transfer-needs-decision transfer-skipped transfer-cancelled transfer-failed`.split(/\s+/);

  it("has exactly the named drawings", () => {
    expect(Object.keys(icons).sort()).toEqual([...names].sort());
  });

  it("draws hidden, unfocusable strokes in the text colour and carries its name", () => {
    const markup = renderToStaticMarkup(<Icon name="bucket" size="lg" />);
    expect(markup).toMatch(/^<svg class="icon icon--lg" data-icon="bucket" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">/);
    expect(renderToStaticMarkup(<Icon name="add" />)).toContain('class="icon"');
  });

  it("AppMark is the 32-pixel hidden mark", () => {
    const markup = renderToStaticMarkup(<AppMark />);
    expect(markup).toContain('class="titlebar__mark" data-testid="app-mark" aria-hidden="true"');
    expect(markup).toContain('<rect width="32" height="32" rx="7" fill="#0b5fb0">');
    expect(markup).toContain('<rect x="6.5" y="7.5" width="19" height="3.5" rx="1.75" fill="#fff">');
  });
});

describe("small blocks", () => {
  it("EmptyState shows the large icon, title, hint and actions only when given", () => {
    const full = renderToStaticMarkup(
      <EmptyState icon="folder" title="Nothing here" hint="Upload a file." testId="empty-folder">
        <button type="button">Upload</button>
      </EmptyState>,
    );
    expect(full).toMatch(/^<div class="empty" data-testid="empty-folder"><span class="empty__icon"><svg class="icon icon--lg" data-icon="folder"/);
    expect(full).toContain('<p class="empty__title">Nothing here</p><p class="empty__hint">Upload a file.</p><div class="empty__actions">');
    const bare = renderToStaticMarkup(<EmptyState icon="folder" title="Nothing here" />);
    expect(bare).not.toMatch(/empty__hint|empty__actions/);
  });

  it("SkeletonRows has a hidden status line and the placeholder rows", () => {
    const markup = renderToStaticMarkup(<SkeletonRows count={3} label="Loading objects" />);
    expect(markup).toContain('<span class="visually-hidden" role="status">Loading objects</span>');
    expect(markup.match(/<div class="skeleton-row" aria-hidden="true"><\/div>/g)).toHaveLength(3);
    expect(markup).toContain('data-testid="skeleton"');
  });

  it("ReasonButton with a reason stays focusable, marked and described; without one it is plain", () => {
    const marked = renderToStaticMarkup(<ReasonButton label="Download" reason="Select a file first." onClick={noop} />);
    expect(marked).toMatch(/<button type="button" class="btn btn--small" aria-disabled="true" aria-describedby="([^"]+)" title="Select a file first.">Download<\/button><span id="\1" class="visually-hidden">Select a file first.<\/span>/);
    expect(marked).not.toContain(" disabled");
    expect(renderToStaticMarkup(<ReasonButton label="Download" onClick={noop} />)).toBe(
      '<button type="button" class="btn btn--small">Download</button>',
    );
  });
});

describe("dialog and menu structure", () => {
  it("Modal: scrim, labelled and described dialog, title, body and footer", () => {
    const markup = renderToStaticMarkup(
      <Modal title="Rename" description="Pick a name." width="wide" onClose={noop} footer={<button type="button">OK</button>}>
        <input />
      </Modal>,
    );
    const ids = markup.match(/aria-labelledby="([^"]+)" aria-describedby="([^"]+)"/);
    expect(ids).not.toBeNull();
    expect(markup).toMatch(/^<div class="scrim" role="presentation"><div class="dialog dialog--wide" role="dialog" aria-modal="true"/);
    expect(markup).toContain(`<h2 id="${ids![1]}" class="dialog__title">Rename</h2>`);
    expect(markup).toContain(`<div class="dialog__body"><p id="${ids![2]}">Pick a name.</p><input/></div>`);
    expect(markup).toContain('<div class="dialog__actions"><button type="button">OK</button></div>');
    expect(markup).toContain('tabindex="-1"');
    const plain = renderToStaticMarkup(<Modal title="T" onClose={noop} />);
    expect(plain).not.toMatch(/aria-describedby|dialog__actions|dialog--/);
  });

  it.each([
    [{ destructive: true }, "btn btn--danger"],
    [{ destructive: false }, "btn btn--primary"],
  ])("ConfirmDialog %j: Cancel first, then the confirm button styled %s", (props, cls) => {
    const markup = renderToStaticMarkup(
      <ConfirmDialog title="Delete" scope="2 objects" items={["a", "b"]} confirmLabel="Delete" onConfirm={noop} onClose={noop} {...props} />,
    );
    expect(markup).toContain('<div class="dialog__danger" data-testid="confirm-scope">2 objects</div><ul class="details__key"><li>a</li><li>b</li></ul>');
    expect(markup).toMatch(new RegExp(`<div class="dialog__actions"><button type="button" class="btn" data-autofocus="true">Cancel</button><button type="button" class="${cls}">Delete</button></div>`));
  });

  it("ConfirmDialog hides the confirm button and explains a disabled Cancel", () => {
    const markup = renderToStaticMarkup(
      <ConfirmDialog title="Deleting" scope="s" confirmLabel="Delete" hideConfirm cancelDisabled cancelDisabledReason="Running." cancelLabel="Close" onConfirm={noop} onClose={noop} />,
    );
    expect(markup).toContain('<button type="button" class="btn" data-autofocus="true" disabled="" title="Running.">Close</button></div>');
    expect(markup).not.toContain("Delete</button>");
  });

  it("Menu items carry their roles, states, hints and shortcuts", () => {
    const markup = renderToStaticMarkup(
      <Menu
        label="View"
        className="menu--compact"
        checkedRole="menuitemradio"
        items={[
          { id: "a", label: "List", checked: true, shortcut: "Ctrl+L" },
          { id: "b", label: "Grid", checked: false, enabled: false, hint: "Not here" },
          { id: "c", label: "Delete", danger: true, shortcut: "Del", keyshortcuts: "Delete" },
        ]}
        onSelect={noop}
        onClose={noop}
      />,
    );
    expect(markup).toMatch(/^<div class="menu menu--compact" role="menu" aria-label="View" tabindex="-1">/);
    expect(markup).toContain('role="menuitemradio" aria-checked="true" class="menu__item" aria-keyshortcuts="Ctrl+L"><span class="menu__label"><span class="menu__tick"><svg class="icon icon--sm" data-icon="checked"');
    expect(markup).toContain('<span class="menu__shortcut" aria-hidden="true">Ctrl+L</span>');
    expect(markup).toContain('role="menuitemradio" aria-checked="false" class="menu__item" disabled="" title="Not here"><span class="menu__label"><span class="menu__tick"></span>Grid</span>');
    expect(markup).toContain('role="menuitem" class="menu__item menu__item--danger" aria-keyshortcuts="Delete">');
  });
});
