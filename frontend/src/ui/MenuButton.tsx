import { useCallback, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { Icon } from "./Icon";
import { Menu, type MenuItem } from "./Menu";

export interface MenuButtonProps {
  label: string;
  menuLabel: string;
  items: readonly MenuItem[];
  className?: string;
  title?: string;
  keyshortcuts?: string;
  onOpenChange?: (open: boolean) => void;
  onSelect: (id: string) => void;
}

export function MenuButton({
  label,
  menuLabel,
  items,
  className = "btn btn--quiet",
  title,
  keyshortcuts,
  onOpenChange,
  onSelect,
}: MenuButtonProps) {
  const buttonRef = useRef<HTMLButtonElement>(null);
  const [position, setPosition] = useState<CSSProperties | null>(null);
  const open = position !== null;

  const setOpen = useCallback(
    (next: boolean) => {
      if (next) {
        const rect = buttonRef.current?.getBoundingClientRect();
        // Below the button, aligned to its end edge.
        setPosition(rect ? { top: rect.bottom + 4, right: Math.max(0, window.innerWidth - rect.right) } : {});
      } else {
        setPosition(null);
      }
      onOpenChange?.(next);
    },
    [onOpenChange],
  );

  const close = useCallback(() => {
    setOpen(false);
    buttonRef.current?.focus();
  }, [setOpen]);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === "ArrowDown" && !open) {
      event.preventDefault();
      setOpen(true);
    }
  };

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        className={`menu-button ${className}`}
        aria-haspopup="menu"
        aria-expanded={open}
        title={title}
        aria-keyshortcuts={keyshortcuts}
        onClick={() => setOpen(!open)}
        onKeyDown={onKeyDown}
      >
        {label}
        <Icon name="disclosure-expanded" size="sm" />
      </button>
      {open && (
        <Menu
          label={menuLabel}
          items={items}
          className="menu--anchored"
          style={position ?? undefined}
          anchor={buttonRef.current}
          onClose={close}
          onSelect={(id) => {
            close();
            onSelect(id);
          }}
        />
      )}
    </>
  );
}
