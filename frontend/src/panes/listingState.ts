// The state of one streamed listing and its two steps: append a batch, record a failure.
import type { GridRow } from "../grid/gridRow";
import type { CoreError } from "../ipc/errors";
import type { ListingTarget } from "./navigation";

export type ListingStatus = "idle" | "loading" | "streaming" | "complete" | "cancelled" | "error";

export interface ListingState {
  rows: GridRow[];
  status: ListingStatus;
  error: CoreError | null;
  pages: number;
  target: ListingTarget | null;
}

export const idleListing: ListingState = { rows: [], status: "idle", error: null, pages: 0, target: null };

export type ListingAction =
  | { type: "reset"; state: ListingState }
  | { type: "append"; rows: GridRow[]; pages: number; status: ListingStatus }
  | { type: "fail"; status: ListingStatus; error: CoreError };

export function listingReduce(state: ListingState, action: ListingAction): ListingState {
  switch (action.type) {
    case "reset":
      return action.state;
    case "append":
      if (action.rows.length === 0 && action.pages === 0 && action.status === state.status) return state;
      return {
        ...state,
        rows: action.rows.length === 0 ? state.rows : state.rows.concat(action.rows),
        status: action.status,
        error: null,
        pages: state.pages + action.pages,
      };
    case "fail":
      return { ...state, status: action.status, error: action.error };
  }
}

export const flushDelayMs = 80;
export const listingPageSize = 1000;
