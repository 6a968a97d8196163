import { useId, useLayoutEffect, useRef, type ReactNode } from "react";
import { focusableWithin, isDisabled, makeOutsideInert, tabbableWithin } from "./focus";

export interface ModalProps {
  title: ReactNode;
  description?: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  width?: "wide";
  closable?: boolean;
}

// Only the dialog opened last handles keys; an open confirmation sits above its dialog.
function isTopmost(dialog: HTMLElement): boolean {
  const open = document.querySelectorAll('[role="dialog"][aria-modal="true"]');
  return open[open.length - 1] === dialog;
}

function escapeBelongsInside(target: EventTarget | null, dialog: HTMLElement): boolean {
  if (!(target instanceof Element) || !dialog.contains(target)) return false;
  const owner = target.closest('[role="combobox"][aria-expanded="true"], [role="menu"]');
  return owner !== null && dialog.contains(owner);
}

export function Modal({ title, description, onClose, children, footer, width, closable = true }: ModalProps) {
  const scrimRef = useRef<HTMLDivElement>(null);
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const descriptionId = useId();
  // The latest props, read by the document listeners that live as long as the dialog.
  const latest = useRef({ onClose, closable });
  latest.current = { onClose, closable };

  useLayoutEffect(() => {
    const dialog = dialogRef.current;
    const scrim = scrimRef.current;
    if (!dialog || !scrim) return;
    const previous = document.activeElement as HTMLElement | null;
    const undoInert = makeOutsideInert(scrim);
    const marked = Array.from(dialog.querySelectorAll<HTMLElement>("[data-autofocus]")).find((el) => !isDisabled(el));
    (marked ?? focusableWithin(dialog).find((el) => el.tabIndex >= 0) ?? dialog).focus();

    const lost = () => {
      const active = document.activeElement;
      return !active || active === document.body || !dialog.contains(active) || isDisabled(active);
    };
    const reclaim = () => {
      if (dialog.isConnected && isTopmost(dialog) && lost()) dialog.focus();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isTopmost(dialog)) return;
      if (lost()) dialog.focus();
      if (event.key === "Escape") {
        // Escape that something inside has a use for (an open list of suggestions or a menu, a
        // composition under way) is theirs: typed input is not thrown away for it.
        if (event.isComposing || escapeBelongsInside(event.target, dialog)) return;
        event.stopPropagation();
        event.preventDefault();
        if (latest.current.closable) latest.current.onClose();
        return;
      }
      if (event.key !== "Tab") return;
      event.preventDefault();
      const candidates = tabbableWithin(dialog);
      if (candidates.length === 0) {
        dialog.focus();
        return;
      }
      const active = document.activeElement as HTMLElement | null;
      const at = active ? candidates.indexOf(active) : -1;
      let next: number;
      if (at < 0) next = event.shiftKey ? candidates.length - 1 : 0;
      else next = (at + (event.shiftKey ? candidates.length - 1 : 1)) % candidates.length;
      candidates[next].focus();
    };
    // Focus that leaves for the page behind (or drops to the body) comes back.
    const onFocusIn = (event: FocusEvent) => {
      if (isTopmost(dialog) && event.target instanceof Node && !dialog.contains(event.target)) dialog.focus();
    };
    const onFocusOut = (event: FocusEvent) => {
      if (event.relatedTarget === null) queueMicrotask(reclaim);
    };
    // A focused control that becomes disabled loses the focus without any event.
    const observer = new MutationObserver(reclaim);
    observer.observe(dialog, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled", "hidden", "inert"] });
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("focusin", onFocusIn, true);
    dialog.addEventListener("focusout", onFocusOut);

    return () => {
      // Listeners go first, so giving the focus back is not taken for a leak.
      observer.disconnect();
      document.removeEventListener("keydown", onKeyDown, true);
      document.removeEventListener("focusin", onFocusIn, true);
      dialog.removeEventListener("focusout", onFocusOut);
      undoInert();
      if (previous && previous !== document.body && previous.isConnected && typeof previous.focus === "function") {
        previous.focus();
      }
    };
  }, []);

  return (
    <div ref={scrimRef} className="scrim" role="presentation">
      <div
        ref={dialogRef}
        className={width ? `dialog dialog--${width}` : "dialog"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={description != null ? descriptionId : undefined}
        tabIndex={-1}
      >
        <h2 id={titleId} className="dialog__title">
          {title}
        </h2>
        <div className="dialog__body">
          {description != null && <p id={descriptionId}>{description}</p>}
          {children}
        </div>
        {footer != null && <div className="dialog__actions">{footer}</div>}
      </div>
    </div>
  );
}
