// Files dropped onto the window: one subscription, and the drops waiting to be offered for upload.
import { useCallback, useEffect, useState } from "react";
import { fsSubscribeDrops } from "../ipc/commands";
import type { DropEvent, Grant } from "../ipc/types";

export interface PendingDrops {
  grants: Grant[];
  rejected: number;
}

const rejectedCount = (value: unknown) =>
  typeof value === "number" && Number.isFinite(value) ? Math.max(0, Math.trunc(value)) : 0;

/** Adds one drop: only readable grants, none twice; nothing new and nothing refused keeps what was there. */
export function addDrop(pending: PendingDrops | null, grants: readonly Grant[], rejected: unknown): PendingDrops | null {
  const seen = new Set((pending?.grants ?? []).map((g) => g.path));
  const fresh: Grant[] = [];
  for (const grant of Array.isArray(grants) ? grants : []) {
    if (grant?.access !== "Read" || seen.has(grant.path)) continue;
    seen.add(grant.path);
    fresh.push(grant);
  }
  const refused = rejectedCount(rejected);
  if (fresh.length === 0 && refused === 0) return pending;
  const next = { grants: [...(pending?.grants ?? []), ...fresh], rejected: (pending?.rejected ?? 0) + refused };
  return next.grants.length === 0 ? null : next;
}

export function useWindowDrops() {
  const [hovering, setHovering] = useState(false);
  const [pending, setPending] = useState<PendingDrops | null>(null);

  useEffect(() => {
    let alive = true;
    const onEvent = (event: DropEvent) => {
      if (!alive) return;
      if (event.event === "Hover") setHovering(true);
      else if (event.event === "Cancelled") setHovering(false);
      else if (event.event === "Dropped") {
        setHovering(false);
        setPending((old) => addDrop(old, event.grants, event.rejected));
      }
    };
    fsSubscribeDrops(onEvent).catch(() => {
      // Without the subscription the window simply takes no drops.
    });
    return () => {
      alive = false;
    };
  }, []);

  const consume = useCallback(() => setPending(null), []);
  return { hovering, dropped: pending?.grants ?? null, rejected: pending?.rejected ?? 0, consume };
}
