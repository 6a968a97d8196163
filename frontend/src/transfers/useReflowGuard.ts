// Notices rows that moved under the pointer, so a click meant for another row sends nothing.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";

export const reflowMoveThresholdPx = 0.5;
export const reflowRecentMs = 300;

interface Measured {
  element: HTMLElement;
  top: number | null;
  movedAt: number | null;
}

export interface ReflowGuard {
  register(transferId: string, element: HTMLElement | null): void;
  movedRecently(transferId: string): boolean;
}

export function useReflowGuard(body: HTMLElement | null): ReflowGuard {
  const records = useRef(new Map<string, Measured>());

  const measure = useCallback((mark: boolean) => {
    const now = Date.now();
    const all = records.current;
    const measuredBefore = [...all.values()].some((r) => r.top !== null);
    for (const [id, record] of all) {
      if (!record.element.isConnected) {
        all.delete(id);
        continue;
      }
      const top = record.element.getBoundingClientRect().top;
      if (mark) {
        const moved = record.top === null ? measuredBefore : Math.abs(top - record.top) > reflowMoveThresholdPx;
        if (moved) record.movedAt = now;
      }
      record.top = top;
    }
  }, []);

  // After every render of the panel.
  useLayoutEffect(() => measure(true));

  useEffect(() => {
    const onScroll = () => measure(false);
    window.addEventListener("scroll", onScroll, { capture: true, passive: true });
    return () => window.removeEventListener("scroll", onScroll, { capture: true });
  }, [measure]);

  useEffect(() => {
    if (!body || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure(true));
    observer.observe(body);
    return () => observer.disconnect();
  }, [body, measure]);

  const register = useCallback((transferId: string, element: HTMLElement | null) => {
    const all = records.current;
    const known = all.get(transferId);
    if (!element) return;
    if (known?.element === element) return;
    all.set(transferId, { element, top: null, movedAt: known?.movedAt ?? null });
  }, []);

  const movedRecently = useCallback((transferId: string) => {
    const at = records.current.get(transferId)?.movedAt;
    return at != null && Date.now() - at < reflowRecentMs;
  }, []);

  return { register, movedRecently };
}
