import { useEffect, useId, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { focusableWithin, isDisabled, isRendered } from "./focus";

export interface ModalProps {
  title: ReactNode;
  description?: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  width?: "wide";
  closable?: boolean;
}

export function Modal({ title, description, onClose, children, footer, width, closable = true }: ModalProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const descriptionId = useId();

  useLayoutEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    const previous = document.activeElement as HTMLElement | null;
    const marked = Array.from(dialog.querySelectorAll<HTMLElement>("[data-autofocus]")).find((el) => !isDisabled(el));
    (marked ?? focusableWithin(dialog)[0] ?? dialog).focus();
    return () => {
      if (previous && previous !== document.body && typeof previous.focus === "function") previous.focus();
    };
  }, []);

  // The focus must never be lost behind the scrim, e.g. when the focused button gets disabled.
  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    const active = document.activeElement;
    if (!active || active === document.body || !dialog.contains(active) || isDisabled(active)) dialog.focus();
  });

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    if (event.key === "Escape") {
      event.stopPropagation();
      event.preventDefault();
      if (closable) onClose();
      return;
    }
    if (event.key !== "Tab") return;
    const active = document.activeElement as HTMLElement | null;
    const candidates = focusableWithin(dialog).filter((el) => el === active || isRendered(el));
    if (candidates.length === 0) {
      event.preventDefault();
      dialog.focus();
      return;
    }
    const first = candidates[0];
    const last = candidates[candidates.length - 1];
    const outside = !active || active === dialog || !dialog.contains(active);
    if (event.shiftKey) {
      if (active === first || outside) {
        event.preventDefault();
        last.focus();
      }
    } else if (active === last || (outside && active !== dialog)) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div className="scrim" role="presentation" onKeyDown={onKeyDown}>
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
