import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { rowsFromDeletedPage, rowsFromPage, type GridRow } from "../grid/gridRow";
import { objectsList, objectsListCancel, objectsListDeleted } from "../ipc/commands";
import { toCoreError, type CoreError } from "../ipc/errors";
import type { ListingEvent, ListingStarted, ListObjectsRequest } from "../ipc/types";
import { flushDelayMs, idleListing, listingPageSize, listingReduce, type ListingState, type ListingStatus } from "./listingState";
import type { ListingTarget } from "./navigation";

type StartListing = (request: ListObjectsRequest, onEvent: (event: ListingEvent) => void) => Promise<ListingStarted>;
type PageEvent = Extract<ListingEvent, { event: "Page" }>;
type RowsOf = (page: PageEvent, prefix: string) => GridRow[];

export interface StreamingListing {
  listing: ListingState;
  reload(): void;
  /** Lists the same place again while its rows stay shown, replacing them once the new listing ends. */
  refresh(): void;
}

const cancelListing = (listingId: string) => {
  objectsListCancel({ listingId }).catch(() => {
    // The listing may already have ended; nothing to do.
  });
};

export function useStreamingListing(target: ListingTarget | null, enabled: boolean, start: StartListing, rowsOf: RowsOf): StreamingListing {
  const [listing, dispatch] = useReducer(listingReduce, idleListing);
  const [reloads, setReloads] = useState(0);
  const quietNext = useRef(false);
  const shown = useRef(listing);
  shown.current = listing;
  const accountContextId = target?.accountContextId ?? null;
  const bucket = target?.bucket ?? null;
  const prefix = target?.prefix ?? "";

  useEffect(() => {
    if (!enabled || accountContextId === null || bucket === null) {
      dispatch({ type: "reset", state: idleListing });
      return;
    }
    const runTarget: ListingTarget = { accountContextId, bucket, prefix };
    const was = shown.current;
    // A refresh of a place already listed in full keeps its rows (and the selection on them) until
    // the new listing has ended, so rows never blink out while transfers into it finish.
    const quiet =
      quietNext.current &&
      was.status === "complete" &&
      was.target?.accountContextId === accountContextId &&
      was.target?.bucket === bucket &&
      was.target?.prefix === prefix;
    quietNext.current = false;
    if (!quiet) dispatch({ type: "reset", state: { rows: [], status: "loading", error: null, pages: 0, target: runTarget } });
    let held: GridRow[] = [];
    let heldPages = 0;
    let alive = true;
    let listingId: string | null = null;
    let buffer: GridRow[] = [];
    let pages = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let outcome: { status: ListingStatus; error: CoreError | null } | null = null;

    const flush = () => {
      timer = null;
      const rows = buffer;
      const count = pages;
      buffer = [];
      pages = 0;
      if (quiet) {
        held.push(...rows);
        heldPages += count;
        if (!outcome) return;
        dispatch({ type: "reset", state: { rows: held, status: outcome.status, error: outcome.error, pages: heldPages, target: runTarget } });
        held = [];
        return;
      }
      dispatch({ type: "append", rows, pages: count, status: outcome?.status ?? "streaming" });
      if (outcome?.error) dispatch({ type: "fail", status: outcome.status, error: outcome.error });
    };

    const onEvent = (event: ListingEvent) => {
      if (!alive || event.accountContextId !== accountContextId) return;
      if (listingId !== null && event.listingId !== listingId) return;
      switch (event.event) {
        case "Page":
          buffer.push(...rowsOf(event, prefix));
          pages++;
          if (timer === null) timer = setTimeout(flush, flushDelayMs);
          return;
        case "Done":
          outcome = { status: "complete", error: null };
          break;
        case "Failed":
          outcome = event.error?.kind === "Cancelled" ? { status: "cancelled", error: null } : { status: "error", error: toCoreError(event.error) };
          break;
        default:
          return;
      }
      if (timer !== null) clearTimeout(timer);
      flush();
    };

    start({ accountContextId, bucket, prefix, delimiter: "/", pageSize: listingPageSize }, onEvent).then(
      (reply) => {
        listingId = reply.listingId;
        // A run that ended before its id was known cancels now.
        if (!alive) cancelListing(reply.listingId);
      },
      (err) => {
        if (!alive) return;
        if (quiet) dispatch({ type: "reset", state: { rows: [], status: "loading", error: null, pages: 0, target: runTarget } });
        dispatch({ type: "fail", status: "error", error: toCoreError(err) });
      },
    );

    return () => {
      alive = false;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      buffer = [];
      if (listingId !== null) cancelListing(listingId);
    };
  }, [accountContextId, bucket, prefix, enabled, reloads, start, rowsOf]);

  const reload = useCallback(() => setReloads((n) => n + 1), []);
  const refresh = useCallback(() => {
    quietNext.current = true;
    setReloads((n) => n + 1);
  }, []);
  return { listing, reload, refresh };
}

export const useObjectListing = (target: ListingTarget | null, enabled = true) =>
  useStreamingListing(target, enabled, objectsList, rowsFromPage);

export const useDeletedListing = (target: ListingTarget | null, enabled: boolean) =>
  useStreamingListing(target, enabled, objectsListDeleted, rowsFromDeletedPage);
