// The pointer drag of rows from one pane to the other. One store per window; the grids arm it,
// the panes register as drop targets, and the drag ghost follows its state.
import type { Platform } from "../ui/platform";

export type DragMode = "Copy" | "Move";

export interface DragPayload {
  sourcePaneId: string;
  accountContextId: string;
  bucket: string;
  basePrefix: string;
  keys: string[];
  prefixes: string[];
  count: number;
}

export interface DragOver {
  paneId: string;
  folder: string | null;
}

export interface ObjectDragState {
  drag: DragPayload | null;
  over: DragOver | null;
  at: { x: number; y: number } | null;
  mode: DragMode;
}

export interface DropTarget {
  accepts(drag: DragPayload): boolean;
  onDrop(drag: DragPayload, folder: string | null, mode: DragMode): void;
}

export interface DragStart {
  pointerId: number;
  x: number;
  y: number;
  capture: HTMLElement;
  drag: DragPayload;
  platform: Platform;
  mode: DragMode;
}

export const idleDrag: ObjectDragState = { drag: null, over: null, at: null, mode: "Copy" };
export const dragStartDistance = 4;

export const moveModifierLabel = (platform: Platform) => (platform === "mac" ? "\u2318" : "Shift");
const moveKeyName = (platform: Platform) => (platform === "mac" ? "Meta" : "Shift");
const moveHeld = (event: { metaKey: boolean; shiftKey: boolean }, platform: Platform) =>
  platform === "mac" ? event.metaKey : event.shiftKey;

interface Armed extends DragStart {
  started: boolean;
}

export class ObjectDragStore {
  private state: ObjectDragState = idleDrag;
  private readonly listeners = new Set<() => void>();
  private readonly positionListeners = new Set<(x: number, y: number) => void>();
  private readonly targets = new Map<string, { token: object; target: DropTarget }>();
  private armed: Armed | null = null;
  private teardown: (() => void) | null = null;

  constructor(private readonly view: Window = window) {}

  getState = (): ObjectDragState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  subscribePositions(listener: (x: number, y: number) => void): () => void {
    this.positionListeners.add(listener);
    return () => this.positionListeners.delete(listener);
  }

  /** Returns the removal, which removes only this registration. */
  registerDropTarget(paneId: string, target: DropTarget): () => void {
    const token = {};
    this.targets.set(paneId, { token, target });
    return () => {
      if (this.targets.get(paneId)?.token === token) this.targets.delete(paneId);
    };
  }

  start(start: DragStart): void {
    this.end();
    this.armed = { ...start, started: false };
    const onMove = (e: PointerEvent) => this.onMove(e);
    const onUp = (e: PointerEvent) => this.onUp(e);
    const onCancel = () => this.end();
    const onKey = (e: KeyboardEvent) => this.onKey(e);
    const onBlur = () => this.end();
    const v = this.view;
    v.addEventListener("pointermove", onMove);
    v.addEventListener("pointerup", onUp);
    v.addEventListener("pointercancel", onCancel);
    v.addEventListener("keydown", onKey, true);
    v.addEventListener("keyup", onKey, true);
    v.addEventListener("blur", onBlur);
    this.teardown = () => {
      v.removeEventListener("pointermove", onMove);
      v.removeEventListener("pointerup", onUp);
      v.removeEventListener("pointercancel", onCancel);
      v.removeEventListener("keydown", onKey, true);
      v.removeEventListener("keyup", onKey, true);
      v.removeEventListener("blur", onBlur);
    };
  }

  end(): void {
    const armed = this.armed;
    this.armed = null;
    this.teardown?.();
    this.teardown = null;
    if (armed?.started) {
      this.view.document.body.classList.remove("dragging-objects");
      try {
        armed.capture.releasePointerCapture(armed.pointerId);
      } catch {
        // The capture may already be gone with the pointer.
      }
    }
    this.publish(idleDrag);
  }

  private onMove(e: PointerEvent): void {
    const armed = this.armed;
    if (!armed || e.pointerId !== armed.pointerId) return;
    if (!armed.started) {
      if (Math.hypot(e.clientX - armed.x, e.clientY - armed.y) < dragStartDistance) return;
      armed.started = true;
      try {
        armed.capture.setPointerCapture(armed.pointerId);
      } catch {
        // Dragging works without the capture, only less reliably at the window's edge.
      }
      this.view.document.body.classList.add("dragging-objects");
      this.view.getSelection()?.removeAllRanges();
    }
    armed.mode = moveHeld(e, armed.platform) ? "Move" : "Copy";
    for (const listener of this.positionListeners) listener(e.clientX, e.clientY);
    this.publishAt(e.clientX, e.clientY);
  }

  private onKey(e: KeyboardEvent): void {
    const armed = this.armed;
    if (!armed?.started) {
      if (armed && e.type === "keydown" && e.key === "Escape") this.end();
      return;
    }
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      this.end();
      return;
    }
    const releasingModifier = e.type === "keyup" && e.key === moveKeyName(armed.platform);
    armed.mode = !releasingModifier && moveHeld(e, armed.platform) ? "Move" : "Copy";
    if (this.state.at) this.publishAt(this.state.at.x, this.state.at.y);
  }

  private onUp(e: PointerEvent): void {
    const armed = this.armed;
    if (!armed || e.pointerId !== armed.pointerId) return;
    if (!armed.started) {
      this.end();
      return;
    }
    const mode = moveHeld(e, armed.platform) ? "Move" : "Copy";
    const found = this.targetAt(e.clientX, e.clientY, armed.drag);
    this.end();
    if (found) found.target.onDrop(armed.drag, found.over.folder, mode);
  }

  private targetAt(x: number, y: number, drag: DragPayload): { target: DropTarget; over: DragOver } | null {
    const element = this.view.document.elementFromPoint(x, y);
    const pane = element?.closest<HTMLElement>("[data-drop-pane]");
    const paneId = pane?.dataset.dropPane;
    if (!pane || !paneId) return null;
    const target = this.targets.get(paneId)?.target;
    if (!target || !target.accepts(drag)) return null;
    const folder = element?.closest<HTMLElement>("[data-drop-prefix]");
    return { target, over: { paneId, folder: folder && pane.contains(folder) ? (folder.dataset.dropPrefix ?? null) : null } };
  }

  private publishAt(x: number, y: number): void {
    const armed = this.armed;
    if (!armed) return;
    const over = this.targetAt(x, y, armed.drag)?.over ?? null;
    const old = this.state;
    const sameOver = old.over?.paneId === over?.paneId && old.over?.folder === over?.folder;
    if (old.drag === armed.drag && sameOver && old.mode === armed.mode) {
      // Only the position changed: the ghost follows the position stream without a re-render.
      this.state = { ...old, at: { x, y } };
      return;
    }
    this.publish({ drag: armed.drag, over, at: { x, y }, mode: armed.mode });
  }

  private publish(next: ObjectDragState): void {
    if (next === this.state) return;
    this.state = next;
    for (const listener of this.listeners) listener();
  }
}
