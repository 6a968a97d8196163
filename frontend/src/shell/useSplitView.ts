import { useCallback, useEffect, useReducer, useRef } from "react";
import type { Settings } from "../ipc/types";
import {
  activePane,
  initialSplit,
  maxRatio,
  minRatio,
  ratioKeyStep,
  ratioSaveDelayMs,
  splitMinWidth,
  splitOn,
  splitReducer,
  type PaneId,
} from "./splitView";
import { useWindowWidth } from "./useWindowWidth";

export type SplitValue = Settings["splitView"];

export interface SplitView {
  on: boolean;
  wanted: boolean;
  fits: boolean;
  activeId: PaneId;
  ratio: number;
  toggle(): void;
  activate(paneId: PaneId): void;
  focusPane(paneId: PaneId): void;
  setRatio(ratio: number): void;
  keyStep: number;
  minRatio: number;
  maxRatio: number;
}

export interface SplitViewOptions {
  stored: SplitValue | null | undefined;
  onPersist: (next: SplitValue) => Promise<SplitValue>;
  /** Called after a toggle with the new state, to move the focus. */
  onToggled: (on: boolean) => void;
  onFocusPane: (paneId: PaneId) => void;
}

export function useSplitView({ stored, onPersist, onToggled, onFocusPane }: SplitViewOptions): SplitView {
  const [state, dispatch] = useReducer(splitReducer, initialSplit);
  const fits = useWindowWidth() >= splitMinWidth;
  const on = splitOn(state, fits);
  const activeId = activePane(state, fits);
  const stateRef = useRef(state);
  stateRef.current = state;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  const seqRef = useRef(0);
  const persistRef = useRef(onPersist);
  persistRef.current = onPersist;

  useEffect(() => {
    if (stored) dispatch({ type: "restore", stored });
  }, [stored]);

  // Split view that ends by itself (the window narrowed) leaves the left pane active, not just shown as such.
  useEffect(() => {
    if (!on && state.activeId === "b") dispatch({ type: "activate", paneId: "a", on });
  }, [on, state.activeId]);

  useEffect(
    () => () => {
      mounted.current = false;
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const save = useCallback((next: SplitValue) => {
    const seq = ++seqRef.current;
    dispatch({ type: "saving", seq });
    persistRef.current(next).then(
      (reply) => {
        if (mounted.current) dispatch({ type: "saved", seq, reply });
      },
      () => {
        // A failed save is ignored: the window keeps the user's choice.
      },
    );
  }, []);

  const toggle = useCallback(() => {
    if (!fits) return;
    const next = { on: !stateRef.current.wanted, ratio: stateRef.current.ratio };
    dispatch({ type: "toggle", fits });
    if (timer.current) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    save(next);
    onToggled(next.on);
  }, [fits, save, onToggled]);

  const setRatio = useCallback(
    (ratio: number) => {
      dispatch({ type: "setRatio", ratio });
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        const s = stateRef.current;
        save({ on: s.wanted, ratio: s.ratio });
      }, ratioSaveDelayMs);
    },
    [save],
  );

  const activate = useCallback((paneId: PaneId) => dispatch({ type: "activate", paneId, on }), [on]);
  const focusPane = useCallback(
    (paneId: PaneId) => {
      if (paneId === "b" && !on) return;
      dispatch({ type: "activate", paneId, on });
      onFocusPane(paneId);
    },
    [on, onFocusPane],
  );

  return {
    on,
    wanted: state.wanted,
    fits,
    activeId,
    ratio: state.ratio,
    toggle,
    activate,
    focusPane,
    setRatio,
    keyStep: ratioKeyStep,
    minRatio,
    maxRatio,
  };
}
