import { useEffect, useRef } from "react";

// WebKitGTK draws `title` tooltips in a popup of its own, above every dialog and menu and until
// the pointer moves. While the pointer is over an element its title is held aside (the native
// tip never shows) and drawn here instead; leaving the element puts the title back for the
// keyboard and assistive technology.

export const TIP_DELAY_MS = 600;
export const HELD_TITLE = "data-held-title";
const POINTER_GAP = 18;
const EDGE = 4;
const LAYERS = '[role="dialog"], [role="menu"], [role="listbox"]';

interface Held {
  element: HTMLElement;
  text: string;
  watch: MutationObserver;
  dismissed: boolean;
}

function ownLayer(element: Element): number {
  let top = 0;
  for (let node: Element | null = element; node; node = node.parentElement) {
    const z = Number.parseInt(getComputedStyle(node).zIndex, 10);
    if (Number.isFinite(z)) top = Math.max(top, z);
  }
  return top;
}

/** Takes over titled elements in `doc`, drawing their tips in `tip`; returns the undo. */
export function installTooltips(doc: Document, tip: HTMLElement, delayMs = TIP_DELAY_MS): () => void {
  const view = doc.defaultView ?? window;
  let held: Held | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const pointer = { x: 0, y: 0 };

  const hide = () => {
    clearTimeout(timer);
    timer = undefined;
    tip.hidden = true;
    tip.textContent = "";
  };

  const place = () => {
    tip.style.left = "0px";
    tip.style.top = "0px";
    const rect = tip.getBoundingClientRect();
    const width = view.innerWidth;
    const height = view.innerHeight;
    let left = pointer.x;
    let top = pointer.y + POINTER_GAP;
    if (top + rect.height > height - EDGE) top = pointer.y - POINTER_GAP - rect.height;
    left = Math.max(EDGE, Math.min(left, width - EDGE - rect.width));
    top = Math.max(EDGE, Math.min(top, height - EDGE - rect.height));
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
  };

  const show = () => {
    timer = undefined;
    if (!held || held.dismissed || !held.element.isConnected || held.text.trim() === "") return;
    tip.textContent = held.text;
    tip.style.zIndex = String(Math.max(9, ownLayer(held.element) + 1));
    tip.hidden = false;
    place();
  };

  // The page may write the title again while it is held (a reason that changed): take it too.
  const takeTitle = (entry: Held) => {
    const value = entry.element.getAttribute("title");
    if (value === null) return;
    entry.text = value;
    entry.element.setAttribute(HELD_TITLE, value);
    Element.prototype.removeAttribute.call(entry.element, "title");
    if (!tip.hidden) {
      if (value.trim() === "") hide();
      else {
        tip.textContent = value;
        place();
      }
    }
  };

  const release = () => {
    if (!held) return;
    const entry = held;
    held = null;
    entry.watch.disconnect();
    // React removes a title it no longer renders; while held that removal has to reach the copy.
    delete (entry.element as { removeAttribute?: unknown }).removeAttribute;
    if (entry.element.hasAttribute(HELD_TITLE)) {
      entry.element.removeAttribute(HELD_TITLE);
      if (!entry.element.hasAttribute("title")) entry.element.setAttribute("title", entry.text);
    }
    hide();
  };

  const hold = (element: HTMLElement) => {
    const entry: Held = { element, text: "", watch: new MutationObserver(() => takeTitle(entry)), dismissed: false };
    held = entry;
    const removeAttribute = element.removeAttribute;
    Object.defineProperty(element, "removeAttribute", {
      configurable: true,
      writable: true,
      value(name: string) {
        if (name.toLowerCase() === "title" && held === entry && element.hasAttribute(HELD_TITLE)) {
          removeAttribute.call(element, HELD_TITLE);
          entry.text = "";
          hide();
        }
        return removeAttribute.call(element, name);
      },
    });
    takeTitle(entry);
    entry.watch.observe(element, { attributes: true, attributeFilter: ["title"] });
    clearTimeout(timer);
    timer = setTimeout(show, delayMs);
  };

  const titledOwner = (target: EventTarget | null): HTMLElement | null => {
    for (let node = target instanceof Element ? target : null; node; node = node.parentElement) {
      if (held && node === held.element) return held.element;
      if (node instanceof HTMLElement && node.hasAttribute("title")) return node;
    }
    return null;
  };

  const onOver = (event: MouseEvent) => {
    pointer.x = event.clientX;
    pointer.y = event.clientY;
    const owner = titledOwner(event.target);
    if (owner === held?.element) return;
    release();
    if (owner) hold(owner);
  };
  const onOut = (event: MouseEvent) => {
    if (!held) return;
    const next = event.relatedTarget;
    if (next instanceof Node && held.element.contains(next)) return;
    release();
  };
  const onMove = (event: MouseEvent) => {
    pointer.x = event.clientX;
    pointer.y = event.clientY;
  };
  // Pressing, typing, scrolling or leaving the window ends the tip until the pointer leaves.
  const dismiss = () => {
    if (held) held.dismissed = true;
    hide();
  };
  const onPageChange = (records: MutationRecord[]) => {
    if (held && !held.element.isConnected) {
      release();
      return;
    }
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node instanceof Element && (node.matches(LAYERS) || node.querySelector(LAYERS))) {
          dismiss();
          return;
        }
      }
    }
  };

  const page = new MutationObserver(onPageChange);
  page.observe(doc.body, { childList: true, subtree: true });
  doc.addEventListener("mouseover", onOver, true);
  doc.addEventListener("mouseout", onOut, true);
  doc.addEventListener("mousemove", onMove, true);
  doc.addEventListener("pointerdown", dismiss, true);
  doc.addEventListener("keydown", dismiss, true);
  doc.addEventListener("scroll", dismiss, true);
  doc.addEventListener("wheel", dismiss, { capture: true, passive: true });
  view.addEventListener("blur", dismiss);
  hide();
  return () => {
    page.disconnect();
    doc.removeEventListener("mouseover", onOver, true);
    doc.removeEventListener("mouseout", onOut, true);
    doc.removeEventListener("mousemove", onMove, true);
    doc.removeEventListener("pointerdown", dismiss, true);
    doc.removeEventListener("keydown", dismiss, true);
    doc.removeEventListener("scroll", dismiss, true);
    doc.removeEventListener("wheel", dismiss, { capture: true } as EventListenerOptions);
    view.removeEventListener("blur", dismiss);
    release();
  };
}

/** The page's one tooltip, mounted once at the root. */
export function TooltipLayer() {
  const tipRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const tip = tipRef.current;
    if (!tip) return;
    return installTooltips(document, tip);
  }, []);
  return <div ref={tipRef} className="page-tip" role="tooltip" aria-hidden="true" hidden />;
}
