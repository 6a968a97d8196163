import { useEffect, useLayoutEffect, useRef, type CSSProperties, type KeyboardEvent } from "react";
import { Icon } from "./Icon";

export interface MenuItem {
  id: string;
  label: string;
  enabled?: boolean;
  checked?: boolean;
  hint?: string;
  shortcut?: string;
  keyshortcuts?: string;
  danger?: boolean;
}

export interface MenuProps {
  label: string;
  items: readonly MenuItem[];
  checkedRole?: "menuitemcheckbox" | "menuitemradio";
  className?: string;
  style?: CSSProperties;
  anchor?: HTMLElement | null;
  onSelect: (id: string) => void;
  onClose: () => void;
}

const isEnabled = (item: MenuItem) => item.enabled !== false;

export function Menu({ label, items, checkedRole = "menuitemcheckbox", className, style, anchor, onSelect, onClose }: MenuProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  const enabledButtons = () =>
    Array.from(listRef.current?.querySelectorAll<HTMLButtonElement>(".menu__item:not([disabled])") ?? []);

  // A menu placed near an edge of the window (an end-aligned one near its start, one without a
  // place of its own near its end) moves back inside it.
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const margin = 4;
    const rect = list.getBoundingClientRect();
    const room = { width: window.innerWidth, height: window.innerHeight };
    if (rect.left < 0 || rect.right > room.width - margin) {
      list.style.right = "auto";
      list.style.left = `${Math.max(margin, Math.min(rect.left, room.width - margin - rect.width))}px`;
    }
    if (rect.bottom > room.height - margin) list.style.top = `${Math.max(margin, room.height - margin - rect.height)}px`;
  }, []);

  useEffect(() => {
    (enabledButtons()[0] ?? listRef.current)?.focus();
  }, []);

  useEffect(() => {
    const close = () => onCloseRef.current();
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (listRef.current?.contains(target) || anchor?.contains(target))) return;
      close();
    };
    // Capture: the menu hears the press before any handler of what was pressed.
    document.addEventListener("pointerdown", onPointerDown, true);
    window.addEventListener("blur", close);
    window.addEventListener("resize", close);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      window.removeEventListener("blur", close);
      window.removeEventListener("resize", close);
    };
  }, [anchor]);

  const anyCheckable = items.some((item) => item.checked !== undefined);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const buttons = enabledButtons();
    const current = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const focusAt = (i: number) => {
      event.preventDefault();
      buttons[i]?.focus();
    };
    switch (event.key) {
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        onClose();
        return;
      case "Tab":
        onClose();
        return;
      case "ArrowDown":
        if (buttons.length) focusAt(current < 0 ? 0 : (current + 1) % buttons.length);
        return;
      case "ArrowUp":
        if (buttons.length) focusAt(current < 0 ? buttons.length - 1 : (current - 1 + buttons.length) % buttons.length);
        return;
      case "Home":
        if (buttons.length) focusAt(0);
        return;
      case "End":
        if (buttons.length) focusAt(buttons.length - 1);
        return;
    }
  };

  return (
    <div
      ref={listRef}
      className={className ? `menu ${className}` : "menu"}
      role="menu"
      aria-label={label}
      style={style}
      tabIndex={-1}
      onKeyDown={onKeyDown}
    >
      {items.map((item) => {
        const checkable = item.checked !== undefined;
        // Labels line up when some items carry a tick.
        return (
          <button
            key={item.id}
            type="button"
            role={checkable ? checkedRole : "menuitem"}
            aria-checked={checkable ? item.checked : undefined}
            className={item.danger ? "menu__item menu__item--danger" : "menu__item"}
            disabled={!isEnabled(item)}
            title={item.hint}
            aria-keyshortcuts={item.keyshortcuts ?? item.shortcut}
            onClick={() => onSelect(item.id)}
          >
            <span className="menu__label">
              {anyCheckable && <span className="menu__tick">{item.checked && <Icon name="checked" size="sm" />}</span>}
              {item.label}
            </span>
            {item.shortcut && (
              <span className="menu__shortcut" aria-hidden="true">
                {item.shortcut}
              </span>
            )}
          </button>
        );
      })}
    </div>
  );
}
