// The two panes and their places. Each pane owns where it is; the shell opens places in them and
// reads their places back from them, never from a record of its own.
import { useCallback, useEffect, useRef, useState } from "react";
import type { CoreError } from "../ipc/errors";
import type { AccountView } from "../ipc/types";
import { emptyNav, listingTarget, type ListingTarget } from "../panes/navigation";
import { placeOf } from "../panes/openRequest";
import { usePane, type PaneController } from "../panes/usePane";
import type { PaneId, PanePlace } from "./workspace";

export interface PanesInput {
  accounts: readonly AccountView[];
  split: boolean;
  /** False while the main area shows the sync view: the panes keep their places but list nothing. */
  browserShown: boolean;
  connectFaults: ReadonlyMap<string, CoreError>;
  connectPending: ReadonlySet<string>;
  /** A pane showing a Disconnected account asks once. */
  onAutoConnect(accountContextId: string): void;
  /** A pane's account, bucket or prefix changed. */
  onViewChanged(paneId: PaneId): void;
}

export interface Panes {
  byId: Record<PaneId, PaneController>;
  /** Where the pane is now. */
  place(paneId: PaneId): PanePlace;
  /** The pane's account, bucket and prefix, or null without a bucket. */
  target(paneId: PaneId): ListingTarget | null;
  /** The shown panes that show this account. */
  showing(accountContextId: string): PaneId[];
  /** Each pane named opens its place (a sidebar choice, an account gone). */
  open(targets: Partial<Record<PaneId, PanePlace>>): void;
}

const paneIds = ["a", "b"] as const;

export function usePanes(input: PanesInput): Panes {
  const { accounts, split, browserShown } = input;
  const [tried, setTried] = useState<ReadonlySet<string>>(new Set());
  const latestInput = useRef(input);
  latestInput.current = input;
  const onViewChanged = useCallback((paneId: PaneId) => latestInput.current.onViewChanged(paneId), []);
  const common = {
    initialNavigation: emptyNav,
    accounts,
    accountsPending: false,
    connectFaults: input.connectFaults,
    connectPending: input.connectPending,
    autoConnectTried: tried,
    onViewChanged,
  };
  const a = usePane({ ...common, paneId: "a", enabled: browserShown });
  const b = usePane({ ...common, paneId: "b", enabled: split && browserShown });
  // Read at call time, so a handler made in an earlier render still sees where the panes are.
  const latest = useRef({ a, b, split });
  latest.current = { a, b, split };

  const autoA = a.autoConnectTarget;
  const autoB = b.autoConnectTarget;
  useEffect(() => {
    const wanted = [autoA, autoB].filter((id): id is string => id !== null && !tried.has(id));
    if (wanted.length === 0) return;
    setTried(new Set([...tried, ...wanted]));
    for (const id of new Set(wanted)) latestInput.current.onAutoConnect(id);
  }, [autoA, autoB, tried]);

  // A pane forgets the places of accounts that are gone.
  const accountIds = accounts.map((x) => x.accountContextId).join("\n");
  const dispatchA = a.dispatch;
  const dispatchB = b.dispatch;
  useEffect(() => {
    const ids = accountIds === "" ? [] : accountIds.split("\n");
    dispatchA({ type: "accountsKnown", accountContextIds: ids });
    dispatchB({ type: "accountsKnown", accountContextIds: ids });
  }, [accountIds, dispatchA, dispatchB]);

  const place = useCallback((paneId: PaneId) => {
    const pane = latest.current[paneId];
    return placeOf(pane.nav, pane.locations);
  }, []);
  const target = useCallback((paneId: PaneId) => listingTarget(latest.current[paneId].nav), []);
  const showing = useCallback(
    (id: string) => paneIds.filter((p) => latest.current[p].nav.accountContextId === id && (p === "a" || latest.current.split)),
    [],
  );
  const open = useCallback((targets: Partial<Record<PaneId, PanePlace>>) => {
    for (const id of paneIds) {
      const wanted = targets[id];
      if (!wanted) continue;
      const locations = latestInput.current.accounts.find((x) => x.accountContextId === wanted.accountContextId)?.locations ?? [];
      latest.current[id].dispatch({ type: "open", place: wanted, locations });
    }
  }, []);

  return { byId: { a, b }, place, target, showing, open };
}
