// Turns a place the shell asks a pane to open into the pane's own navigation steps.
import type { ManualLocation } from "../ipc/types";
import type { PanePlace } from "../shell/workspace";
import { paneBrowsingReduce, type NavState, type PaneBrowsing } from "./navigation";

export function applyOpenRequest(state: PaneBrowsing, place: PanePlace, locations: readonly ManualLocation[]): PaneBrowsing {
  let next = state;
  if (place.accountContextId !== next.nav.accountContextId) {
    next = paneBrowsingReduce(next, { type: "selectAccount", accountContextId: place.accountContextId, locations });
  }
  if (place.accountContextId === null || place.bucket === null) return next;
  const location = place.locationId === null ? undefined : locations.find((l) => l.locationId === place.locationId);
  if (location) next = paneBrowsingReduce(next, { type: "selectLocation", bucket: location.bucket, prefix: location.prefix });
  else next = paneBrowsingReduce(next, { type: "selectBucket", bucket: place.bucket });
  if (place.prefix !== "" && place.prefix !== next.nav.prefix) next = paneBrowsingReduce(next, { type: "openPrefix", prefix: place.prefix });
  return next;
}

export function placeOf(nav: NavState, locations: readonly ManualLocation[]): PanePlace {
  const location =
    nav.bucket === null || nav.root === "" ? undefined : locations.find((l) => l.bucket === nav.bucket && l.prefix === nav.root);
  return { accountContextId: nav.accountContextId, bucket: nav.bucket, prefix: nav.prefix, locationId: location?.locationId ?? null };
}
