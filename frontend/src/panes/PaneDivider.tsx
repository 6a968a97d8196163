import { useRef, type KeyboardEvent, type PointerEvent } from "react";

export interface PaneDividerProps {
  ratio: number;
  step: number;
  min: number;
  max: number;
  onRatioChange(ratio: number): void;
}

/** The ratio a key asks for, or null; the owner clamps it. */
export function dividerKeyRatio(key: string, ratio: number, step: number): number | null {
  switch (key) {
    case "ArrowLeft":
      return ratio - step;
    case "ArrowRight":
      return ratio + step;
    case "Home":
      return 0;
    case "End":
      return 1;
    case "Enter":
      return 0.5;
    default:
      return null;
  }
}

export function PaneDivider({ ratio, step, min, max, onRatioChange }: PaneDividerProps) {
  const dragging = useRef(false);
  const percent = Math.round(ratio * 100);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    dragging.current = true;
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // A pointer that already ended cannot be captured; the drag still follows moves.
    }
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current) return;
    const parent = event.currentTarget.parentElement?.getBoundingClientRect();
    if (!parent || parent.width <= 0) return;
    onRatioChange((event.clientX - parent.left) / parent.width);
  };
  const end = (event: PointerEvent<HTMLDivElement>) => {
    dragging.current = false;
    try {
      event.currentTarget.releasePointerCapture(event.pointerId);
    } catch {
      // Already released.
    }
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = dividerKeyRatio(event.key, ratio, step);
    if (next === null) return;
    event.preventDefault();
    onRatioChange(next);
  };

  return (
    <div
      className="pane-divider"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize the panes"
      aria-valuemin={Math.round(min * 100)}
      aria-valuemax={Math.round(max * 100)}
      aria-valuenow={percent}
      aria-valuetext={`${percent}% to the left pane`}
      tabIndex={0}
      data-testid="pane-divider"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
      onKeyDown={onKeyDown}
    >
      <span className="pane-divider__grip" aria-hidden="true" />
    </div>
  );
}
