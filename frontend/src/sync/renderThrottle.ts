// Live changes are rendered at most once per window; a render asked for inside it waits for the
// window's end, so the last change is always shown.
export const renderIntervalMs = 100;

export interface RenderThrottle {
  /** Renders at once and starts a new window (answers to requests). */
  now(): void;
  /** Renders at once when the window has passed, else once at its end. */
  ask(): void;
  cancel(): void;
}

export function createRenderThrottle(render: () => void, intervalMs = renderIntervalMs): RenderThrottle {
  let last = Number.NEGATIVE_INFINITY;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const now = () => {
    cancel();
    last = Date.now();
    render();
  };
  const ask = () => {
    if (timer !== null) return;
    const wait = last + intervalMs - Date.now();
    if (wait <= 0) now();
    else timer = setTimeout(now, wait);
  };
  return { now, ask, cancel };
}
