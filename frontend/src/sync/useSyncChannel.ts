// The window's one sync subscription, held by the app shell for the window's life: the core keeps
// a bounded number of sync listeners, so one per visit of the view would push out the tray's.
import { useEffect, useState } from "react";
import * as ipc from "../ipc/commands";
import { toCoreError } from "../ipc/errors";
import { SyncHub } from "./syncHub";

export function useSyncChannel(): SyncHub {
  const [hub] = useState(() => new SyncHub());
  useEffect(() => {
    let live = true;
    // Deferred a turn, so a mount that is undone at once (React's strict mode) never subscribes.
    const start = setTimeout(() => {
      ipc
        .syncSubscribe((event) => {
          if (live) hub.event(event);
        })
        .then(
          (statuses) => live && hub.answer(statuses),
          (err: unknown) => live && hub.failed(toCoreError(err)),
        );
    }, 0);
    return () => {
      live = false;
      clearTimeout(start);
    };
  }, [hub]);
  return hub;
}
