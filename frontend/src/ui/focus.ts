export const focusableSelector = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

export function focusableWithin(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(focusableSelector));
}

export function isRendered(el: HTMLElement): boolean {
  return el.getClientRects().length > 0;
}

export function isDisabled(el: Element): boolean {
  return (el as HTMLButtonElement).disabled === true;
}
