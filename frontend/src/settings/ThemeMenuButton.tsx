import { useId, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { Icon } from "../ui/Icon";
import { Menu } from "../ui/Menu";
import { themeChoices, type ThemePreference } from "./theme";

export interface ThemeMenuButtonProps {
  preference: ThemePreference;
  onChange: (preference: ThemePreference) => void;
}

export function ThemeMenuButton({ preference, onChange }: ThemeMenuButtonProps) {
  const buttonRef = useRef<HTMLButtonElement>(null);
  // Where the menu stands while open: under the button, aligned to its end edge.
  const [position, setPosition] = useState<CSSProperties | null>(null);
  const open = position !== null;
  const setOpen = (next: boolean) => {
    const rect = next ? buttonRef.current?.getBoundingClientRect() : undefined;
    setPosition(next ? (rect ? { top: rect.bottom + 4, right: Math.max(0, window.innerWidth - rect.right) } : {}) : null);
  };
  const describedId = useId();
  const current = themeChoices.find((c) => c.value === preference) ?? themeChoices[0];
  const close = () => {
    setOpen(false);
    buttonRef.current?.focus();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === "ArrowDown" && !open) {
      event.preventDefault();
      setOpen(true);
    }
  };
  return (
    <span className="menu-button">
      <button
        ref={buttonRef}
        type="button"
        className="btn btn--quiet"
        aria-label="Theme"
        aria-describedby={describedId}
        aria-haspopup="menu"
        aria-expanded={open}
        title={`Theme: ${current.label}`}
        data-testid="theme-toggle"
        onClick={() => setOpen(!open)}
        onKeyDown={onKeyDown}
      >
        <Icon name={`theme-${current.value}`} />
      </button>
      <span id={describedId} className="visually-hidden">
        {current.label}
      </span>
      {open && (
        <Menu
          label="Theme"
          checkedRole="menuitemradio"
          className="menu--anchored menu--compact"
          style={position ?? undefined}
          anchor={buttonRef.current}
          items={themeChoices.map((c) => ({ id: c.value, label: c.label, checked: c.value === preference }))}
          onSelect={(id) => {
            close();
            onChange(id as ThemePreference);
          }}
          onClose={close}
        />
      )}
    </span>
  );
}
