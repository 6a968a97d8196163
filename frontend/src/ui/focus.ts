export const focusableSelector = [
  "a[href]",
  "details > summary:first-of-type",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

export function isRendered(el: HTMLElement): boolean {
  return el.getClientRects().length > 0;
}

export function isDisabled(el: Element): boolean {
  return (el as HTMLButtonElement).disabled === true;
}

/** Elements that Tab can reach: not disabled, not taken out of the order, not inert, not hidden. */
export function tabbableWithin(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(focusableSelector)).filter(
    (el) => el.tabIndex >= 0 && !el.closest("[inert]") && !el.closest("[hidden]") && isRendered(el),
  );
}

/** Everything that can take the focus by script, in document order (for the first focus of a dialog). */
export function focusableWithin(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(focusableSelector));
}

/**
 * Marks every element outside `keep` as inert, walking up to the body, and returns the undo.
 * Elements that were inert before stay inert.
 */
export function makeOutsideInert(keep: HTMLElement): () => void {
  const marked: HTMLElement[] = [];
  for (let node: HTMLElement | null = keep; node && node !== document.body; node = node.parentElement) {
    const parent: HTMLElement | null = node.parentElement;
    if (!parent) break;
    for (const sibling of Array.from(parent.children)) {
      if (sibling === node || !(sibling instanceof HTMLElement) || sibling.inert) continue;
      sibling.inert = true;
      marked.push(sibling);
    }
  }
  return () => {
    for (const el of marked) el.inert = false;
  };
}
