// The split-view state of the window, as a reducer so every step can be checked alone.
export type PaneId = "a" | "b";

export const splitMinWidth = 1100;
export const minRatio = 0.2;
export const maxRatio = 0.8;
export const defaultRatio = 0.5;
export const ratioKeyStep = 0.02;
export const ratioSaveDelayMs = 400;
export const tooNarrowText = "The window is too narrow for two panes. Make it wider to use split view.";

export interface SplitState {
  wanted: boolean;
  ratio: number;
  /** The pane the user chose; read through `activePane` so it falls back to the left one. */
  activeId: PaneId;
  userChanged: boolean;
  restored: boolean;
  /** The number of the latest save; older replies are ignored. */
  seq: number;
}

export type SplitAction =
  | { type: "restore"; stored: { on: boolean; ratio: number } | null | undefined }
  | { type: "toggle"; fits: boolean }
  | { type: "activate"; paneId: PaneId; on: boolean }
  | { type: "setRatio"; ratio: number }
  | { type: "saving"; seq: number }
  | { type: "saved"; seq: number; reply: { on: boolean; ratio: number } };

export const initialSplit: SplitState = {
  wanted: false,
  ratio: defaultRatio,
  activeId: "a",
  userChanged: false,
  restored: false,
  seq: 0,
};

export function clampRatio(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return defaultRatio;
  return Math.min(maxRatio, Math.max(minRatio, value));
}

export function splitReducer(state: SplitState, action: SplitAction): SplitState {
  switch (action.type) {
    case "restore":
      if (state.restored || state.userChanged || !action.stored) return state;
      return { ...state, restored: true, wanted: action.stored.on === true, ratio: clampRatio(action.stored.ratio) };
    case "toggle":
      if (!action.fits) return state;
      return { ...state, wanted: !state.wanted, userChanged: true, activeId: state.wanted ? "a" : state.activeId };
    case "activate":
      if (action.paneId === "b" && !action.on) return state;
      return state.activeId === action.paneId ? state : { ...state, activeId: action.paneId };
    case "setRatio":
      return { ...state, ratio: clampRatio(action.ratio), userChanged: true };
    case "saving":
      return { ...state, seq: action.seq };
    case "saved":
      if (action.seq !== state.seq) return state;
      return { ...state, wanted: action.reply.on === true, ratio: clampRatio(action.reply.ratio) };
  }
}

export const splitOn = (state: SplitState, fits: boolean) => state.wanted && fits;
export const activePane = (state: SplitState, fits: boolean): PaneId => (splitOn(state, fits) ? state.activeId : "a");

/** The grid columns of the two panes around the divider: the left pane takes its share of the
 *  room, held where both panes keep their minimum, and the right pane the rest, so the two always
 *  fill the row (flex factors alone leave a gap once one pane sits at its minimum). */
export const panesColumns = (ratio: number) => {
  const room = "(100% - var(--divider-width))";
  const left = `clamp(var(--pane-min-width), calc(${room} * ${Number(ratio.toFixed(6))}), calc(${room} - var(--pane-min-width)))`;
  return `${left} auto minmax(var(--pane-min-width), 1fr)`;
};
