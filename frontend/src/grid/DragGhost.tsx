import { useEffect, useRef } from "react";
import { formatCount } from "../format";
import { usePlatform } from "../ui/platform";
import { useObjectDrag, useObjectDragStore } from "./dragContext";
import { moveModifierLabel } from "./objectDrag";

const offset = 14;
const place = (element: HTMLElement | null, x: number, y: number) => {
  if (element) element.style.transform = `translate(${x + offset}px, ${y + offset}px)`;
};

export function DragGhost() {
  const store = useObjectDragStore();
  const state = useObjectDrag();
  const { platform } = usePlatform();
  const ref = useRef<HTMLDivElement>(null);
  const active = state.drag !== null && state.at !== null;

  useEffect(() => {
    if (!active || !store) return;
    const at = store.getState().at;
    if (at) place(ref.current, at.x, at.y);
    return store.subscribePositions((x, y) => place(ref.current, x, y));
  }, [active, store]);

  if (!state.drag || !state.at) return null;
  const key = moveModifierLabel(platform);
  const classes = ["drag-ghost", state.over ? "" : "drag-ghost--no-target", state.mode === "Move" ? "drag-ghost--move" : ""];
  return (
    <div
      ref={(el) => {
        ref.current = el;
        if (el && state.at) place(el, state.at.x, state.at.y);
      }}
      className={classes.filter(Boolean).join(" ")}
      aria-hidden="true"
      data-testid="drag-ghost"
      data-mode={state.mode}
    >
      <strong>{state.mode}</strong> {formatCount(state.drag.count, "item")}
      <span className="drag-ghost__hint">{state.mode === "Copy" ? `Hold ${key} to move` : `Release ${key} to copy`}</span>
    </div>
  );
}
