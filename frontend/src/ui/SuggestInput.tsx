import "./suggest.css";
import { useEffect, useId, useState, type InputHTMLAttributes, type KeyboardEvent } from "react";

export interface SuggestInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "list" | "type" | "role"> {
  value: string;
  onValueChange(value: string): void;
  suggestions: readonly string[];
  /** The name of the list of suggestions, for assistive technology. */
  listLabel: string;
}

const shownAtMost = 50;

/** A text field with a list of suggestions of its own, so the keys meant for the list (Escape, the
 *  arrows, Enter) stay with it rather than reaching the dialog around it. */
export function SuggestInput({ value, onValueChange, suggestions, listLabel, onKeyDown, onBlur, ...rest }: SuggestInputProps) {
  const listId = useId();
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const typed = value.trim().toLowerCase();
  const shown = suggestions.filter((name) => name.toLowerCase().includes(typed)).slice(0, shownAtMost);
  const expanded = open && shown.length > 0;
  const optionId = (i: number) => `${listId}-${i}`;

  useEffect(() => {
    if (expanded && active >= 0) document.getElementById(optionId(active))?.scrollIntoView?.({ block: "nearest" });
  });

  const close = () => {
    setOpen(false);
    setActive(-1);
  };
  const choose = (name: string) => {
    onValueChange(name);
    close();
  };

  const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    onKeyDown?.(event);
    if (event.defaultPrevented || event.nativeEvent.isComposing) return;
    switch (event.key) {
      case "ArrowDown":
      case "ArrowUp": {
        if (shown.length === 0) return;
        event.preventDefault();
        const down = event.key === "ArrowDown";
        if (!expanded) {
          setOpen(true);
          setActive(down ? 0 : shown.length - 1);
          return;
        }
        setActive((at) => (down ? (at + 1) % shown.length : at <= 0 ? shown.length - 1 : at - 1));
        return;
      }
      case "Enter":
        if (expanded && active >= 0 && active < shown.length) {
          event.preventDefault();
          choose(shown[active]);
        }
        return;
      case "Escape":
        if (expanded) {
          event.preventDefault();
          event.stopPropagation();
          close();
        }
        return;
    }
  };

  return (
    <div className="suggest">
      <input
        {...rest}
        type="text"
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={expanded}
        aria-controls={expanded ? listId : undefined}
        aria-activedescendant={expanded && active >= 0 ? optionId(active) : undefined}
        value={value}
        onChange={(e) => {
          onValueChange(e.target.value);
          setOpen(true);
          setActive(-1);
        }}
        onKeyDown={keyDown}
        onBlur={(e) => {
          close();
          onBlur?.(e);
        }}
      />
      {expanded && (
        <ul id={listId} className="suggest__list" role="listbox" aria-label={listLabel}>
          {shown.map((name, i) => (
            <li
              key={name}
              id={optionId(i)}
              role="option"
              aria-selected={i === active}
              className="suggest__option"
              // The field keeps the focus while an option is pressed.
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => choose(name)}
            >
              {name}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
