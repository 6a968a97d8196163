// Where a pane is, what it remembers per account, and how a reopened place falls back.
import { parentPrefix } from "../format";
import type { CoreError } from "../ipc/errors";

export interface NavState {
  accountContextId: string | null;
  bucket: string | null;
  prefix: string;
  root: string;
}

export const emptyNav: NavState = { accountContextId: null, bucket: null, prefix: "", root: "" };

export interface PlaceMemory {
  lastView: { bucket: string | null; root: string; prefix: string };
  lastPrefix: Record<string, Record<string, string>>;
}

export interface NavMemory {
  accounts: Record<string, PlaceMemory>;
}

export type Fallback =
  | { kind: "folderGone"; from: string; to: string }
  | { kind: "folderUnreadable"; from: string; to: string }
  | { kind: "bucketGone"; bucket: string };

export interface PaneBrowsing {
  nav: NavState;
  memory: NavMemory;
  restored: boolean;
  fallback: Fallback | null;
}

export interface LocationRef {
  bucket: string;
  prefix: string;
}

export type NavAction =
  | { type: "selectAccount"; accountContextId: string | null }
  | { type: "selectBucket"; bucket: string }
  | { type: "selectLocation"; bucket: string; prefix: string }
  | { type: "closeBucket" }
  | { type: "openPrefix"; prefix: string }
  | { type: "goUp" };

export type BrowsingAction =
  | { type: "selectAccount"; accountContextId: string | null; locations: readonly LocationRef[] }
  | { type: "selectBucket"; bucket: string }
  | { type: "selectLocation"; bucket: string; prefix: string }
  | { type: "closeBucket" }
  | { type: "openPrefix"; prefix: string }
  | { type: "goUp" }
  | { type: "folderVanished" }
  | { type: "folderUnreadable" }
  | { type: "bucketVanished" }
  | { type: "forgetAccount"; accountContextId: string }
  | { type: "accountsKnown"; accountContextIds: readonly string[] }
  | { type: "dismissFallback" };

export const withinRoot = (prefix: string, root: string) => root === "" || prefix.startsWith(root);

export function navReduce(state: NavState, action: NavAction): NavState {
  switch (action.type) {
    case "selectAccount":
      if (state.accountContextId === action.accountContextId) return state;
      return { accountContextId: action.accountContextId, bucket: null, prefix: "", root: "" };
    case "selectBucket":
      if (state.bucket === action.bucket && state.root === "") return state;
      return { ...state, bucket: action.bucket, prefix: "", root: "" };
    case "selectLocation":
      if (state.bucket === action.bucket && state.root === action.prefix && state.prefix === action.prefix) return state;
      return { ...state, bucket: action.bucket, prefix: action.prefix, root: action.prefix };
    case "closeBucket":
      if (state.bucket === null) return state;
      return { ...state, bucket: null, prefix: "", root: "" };
    case "openPrefix":
      if (!withinRoot(action.prefix, state.root) || action.prefix === state.prefix) return state;
      return { ...state, prefix: action.prefix };
    case "goUp": {
      if (state.prefix === state.root) {
        if (state.root === "" && state.bucket !== null) return { ...state, bucket: null, prefix: "", root: "" };
        return state;
      }
      const up = parentPrefix(state.prefix);
      if (up === null || !withinRoot(up, state.root)) return state;
      return { ...state, prefix: up };
    }
  }
}

export function rememberView(memory: NavMemory, nav: NavState): NavMemory {
  const id = nav.accountContextId;
  if (id === null) return memory;
  const old = memory.accounts[id];
  const sameView =
    old !== undefined &&
    old.lastView.bucket === nav.bucket &&
    old.lastView.root === nav.root &&
    old.lastView.prefix === nav.prefix;
  const samePrefix = nav.bucket === null || old?.lastPrefix[nav.bucket]?.[nav.root] === nav.prefix;
  if (sameView && samePrefix) return memory;
  let lastPrefix = old?.lastPrefix ?? {};
  if (nav.bucket !== null) {
    lastPrefix = { ...lastPrefix, [nav.bucket]: { ...(lastPrefix[nav.bucket] ?? {}), [nav.root]: nav.prefix } };
  }
  return {
    accounts: { ...memory.accounts, [id]: { lastView: { bucket: nav.bucket, root: nav.root, prefix: nav.prefix }, lastPrefix } },
  };
}

export function initialBrowsing(nav: NavState): PaneBrowsing {
  return { nav, memory: rememberView({ accounts: {} }, nav), restored: false, fallback: null };
}

function commit(state: PaneBrowsing, nav: NavState, restored: boolean, fallback: Fallback | null = null): PaneBrowsing {
  const memory = rememberView(state.memory, nav);
  if (nav === state.nav && memory === state.memory && restored === state.restored && fallback === state.fallback) return state;
  return { nav, memory, restored, fallback };
}

function withoutAccounts(memory: NavMemory, keep: (id: string) => boolean): NavMemory {
  const ids = Object.keys(memory.accounts);
  if (ids.every(keep)) return memory;
  const accounts: Record<string, PlaceMemory> = {};
  for (const id of ids) if (keep(id)) accounts[id] = memory.accounts[id];
  return { accounts };
}

const belowRoot = (nav: NavState) => nav.bucket !== null && nav.prefix !== nav.root && withinRoot(nav.prefix, nav.root);

export function paneBrowsingReduce(state: PaneBrowsing, action: BrowsingAction): PaneBrowsing {
  switch (action.type) {
    case "selectAccount": {
      const nav = navReduce(state.nav, action);
      if (nav === state.nav) return state;
      const id = action.accountContextId;
      const last = id === null ? undefined : state.memory.accounts[id]?.lastView;
      if (!last || last.bucket === null) return commit(state, nav, false);
      let reopened: NavState;
      if (last.root === "") {
        reopened = navReduce(navReduce(nav, { type: "selectBucket", bucket: last.bucket }), { type: "openPrefix", prefix: last.prefix });
      } else {
        const location = action.locations.find((l) => l.bucket === last.bucket && l.prefix === last.root);
        if (!location) return commit(state, nav, false);
        reopened = navReduce(navReduce(nav, { type: "selectLocation", bucket: location.bucket, prefix: location.prefix }), {
          type: "openPrefix",
          prefix: last.prefix,
        });
      }
      return commit(state, reopened, true);
    }
    case "selectBucket":
    case "selectLocation": {
      const nav = navReduce(state.nav, action);
      if (nav === state.nav) return state;
      const id = nav.accountContextId;
      const remembered = id === null || nav.bucket === null ? undefined : state.memory.accounts[id]?.lastPrefix[nav.bucket]?.[nav.root];
      if (remembered !== undefined && remembered !== nav.prefix) {
        const opened = navReduce(nav, { type: "openPrefix", prefix: remembered });
        if (opened !== nav) return commit(state, opened, true);
      }
      return commit(state, nav, false);
    }
    case "openPrefix":
    case "goUp":
    case "closeBucket":
      return commit(state, navReduce(state.nav, action), false);
    case "folderVanished":
    case "folderUnreadable": {
      if (!state.restored || !belowRoot(state.nav)) return state;
      const from = state.nav.prefix;
      const to = action.type === "folderVanished" ? (parentPrefix(from) ?? state.nav.root) : state.nav.root;
      const target = withinRoot(to, state.nav.root) ? to : state.nav.root;
      const kind = action.type === "folderVanished" ? "folderGone" : "folderUnreadable";
      return commit(state, { ...state.nav, prefix: target }, true, { kind, from, to: target });
    }
    case "bucketVanished": {
      const { accountContextId: id, bucket } = state.nav;
      if (!state.restored || id === null || bucket === null) return state;
      const old = state.memory.accounts[id];
      let memory = state.memory;
      if (old) {
        const lastPrefix = { ...old.lastPrefix };
        delete lastPrefix[bucket];
        const lastView = old.lastView.bucket === bucket ? { bucket: null, root: "", prefix: "" } : old.lastView;
        memory = { accounts: { ...memory.accounts, [id]: { lastView, lastPrefix } } };
      }
      const nav = navReduce(state.nav, { type: "closeBucket" });
      return { nav, memory: rememberView(memory, nav), restored: false, fallback: { kind: "bucketGone", bucket } };
    }
    case "forgetAccount": {
      const memory = withoutAccounts(state.memory, (id) => id !== action.accountContextId);
      return memory === state.memory ? state : { ...state, memory };
    }
    case "accountsKnown": {
      const known = new Set(action.accountContextIds);
      const memory = withoutAccounts(state.memory, (id) => known.has(id));
      return memory === state.memory ? state : { ...state, memory };
    }
    case "dismissFallback":
      return state.fallback === null ? state : { ...state, fallback: null };
  }
}

export type RestoreFallback = "closeBucket" | "toRoot" | "none";

export function restoreFallbackFor(error: CoreError, nav: NavState): RestoreFallback {
  switch (error.kind) {
    case "NoSuchBucket":
      return "closeBucket";
    case "AccessDenied":
    case "NoSuchKey":
      return belowRoot(nav) ? "toRoot" : "none";
    default:
      return "none";
  }
}

export interface ListingTarget {
  accountContextId: string;
  bucket: string;
  prefix: string;
}

export function listingTarget(nav: NavState): ListingTarget | null {
  if (nav.accountContextId === null || nav.bucket === null) return null;
  return { accountContextId: nav.accountContextId, bucket: nav.bucket, prefix: nav.prefix };
}

export const viewScope = (nav: { accountContextId: string | null; bucket: string | null; prefix: string }) =>
  `${nav.accountContextId ?? ""}/${nav.bucket ?? ""}/${nav.prefix}`;

export const paneNames = { a: "Left pane", b: "Right pane" } as const;
