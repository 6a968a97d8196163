import { describe, expect, it } from "vitest";
import {
  emptyNav,
  initialBrowsing,
  navReduce,
  paneBrowsingReduce,
  restoreFallbackFor,
  type BrowsingAction,
  type NavAction,
  type NavState,
  type PaneBrowsing,
} from "../../src/panes/navigation";
import { applyOpenRequest, placeOf } from "../../src/panes/openRequest";

const nav = (over: Partial<NavState>): NavState => ({ ...emptyNav, accountContextId: "acc", ...over });
const inBucket = nav({ bucket: "b", prefix: "a/b/", root: "" });
const inLocation = nav({ bucket: "b", prefix: "loc/x/", root: "loc/" });

describe("navReduce", () => {
  const cases: [string, NavState, NavAction, NavState | "same"][] = [
    ["same account is unchanged", inBucket, { type: "selectAccount", accountContextId: "acc" }, "same"],
    ["another account starts empty", inBucket, { type: "selectAccount", accountContextId: "other" }, nav({ accountContextId: "other" })],
    ["same bucket at its top is unchanged", inBucket, { type: "selectBucket", bucket: "b" }, "same"],
    ["the same bucket from a location opens it whole", inLocation, { type: "selectBucket", bucket: "b" }, nav({ bucket: "b" })],
    ["a location opens at its prefix", inBucket, { type: "selectLocation", bucket: "b", prefix: "loc/" }, nav({ bucket: "b", prefix: "loc/", root: "loc/" })],
    ["the open location is unchanged", nav({ bucket: "b", prefix: "loc/", root: "loc/" }), { type: "selectLocation", bucket: "b", prefix: "loc/" }, "same"],
    ["closing without a bucket is unchanged", nav({}), { type: "closeBucket" }, "same"],
    ["closing clears bucket, prefix and root", inLocation, { type: "closeBucket" }, nav({})],
    ["a prefix outside the root is refused", inLocation, { type: "openPrefix", prefix: "other/" }, "same"],
    ["the current prefix is unchanged", inBucket, { type: "openPrefix", prefix: "a/b/" }, "same"],
    ["a prefix within the root opens", inLocation, { type: "openPrefix", prefix: "loc/y/" }, { ...inLocation, prefix: "loc/y/" }],
    ["up from below the top", inBucket, { type: "goUp" }, { ...inBucket, prefix: "a/" }],
    ["up at the top of a whole bucket closes it", nav({ bucket: "b" }), { type: "goUp" }, nav({})],
    ["up at a location's root stays", nav({ bucket: "b", prefix: "loc/", root: "loc/" }), { type: "goUp" }, "same"],
    ["up without a bucket does nothing", nav({}), { type: "goUp" }, "same"],
    ["up inside a location stops at its root", inLocation, { type: "goUp" }, { ...inLocation, prefix: "loc/" }],
  ];
  it.each(cases)("%s", (_name, state, action, expected) => {
    const next = navReduce(state, action);
    if (expected === "same") expect(next).toBe(state);
    else expect(next).toEqual(expected);
  });
});

function run(start: PaneBrowsing, ...actions: BrowsingAction[]): PaneBrowsing {
  return actions.reduce(paneBrowsingReduce, start);
}

const locations = [{ bucket: "b", prefix: "loc/" }];

describe("paneBrowsingReduce", () => {
  it("reopens an account's last bucket and folder, marked restored", () => {
    const s = run(
      initialBrowsing(emptyNav),
      { type: "selectAccount", accountContextId: "acc", locations: [] },
      { type: "selectBucket", bucket: "b" },
      { type: "openPrefix", prefix: "a/b/" },
      { type: "selectAccount", accountContextId: "other", locations: [] },
      { type: "selectAccount", accountContextId: "acc", locations: [] },
    );
    expect(s.nav).toEqual(inBucket);
    expect(s.restored).toBe(true);
  });

  it("opens the account plain when the remembered location was removed", () => {
    const s = run(
      initialBrowsing(nav({})),
      { type: "selectLocation", bucket: "b", prefix: "loc/" },
      { type: "openPrefix", prefix: "loc/x/" },
      { type: "selectAccount", accountContextId: "other", locations: [] },
      { type: "selectAccount", accountContextId: "acc", locations: [] },
    );
    expect(s.nav).toEqual(nav({}));
    expect(s.restored).toBe(false);
  });

  it("reopens a remembered location that still exists", () => {
    const s = run(
      initialBrowsing(nav({})),
      { type: "selectLocation", bucket: "b", prefix: "loc/" },
      { type: "openPrefix", prefix: "loc/x/" },
      { type: "selectAccount", accountContextId: "other", locations: [] },
      { type: "selectAccount", accountContextId: "acc", locations },
    );
    expect(s.nav).toEqual(inLocation);
    expect(s.restored).toBe(true);
  });

  it("choosing a bucket again opens its remembered folder", () => {
    const s = run(initialBrowsing(nav({})), { type: "selectBucket", bucket: "b" }, { type: "openPrefix", prefix: "a/" }, { type: "selectBucket", bucket: "c" }, { type: "selectBucket", bucket: "b" });
    expect(s.nav.prefix).toBe("a/");
    expect(s.restored).toBe(true);
  });

  it("a reopened folder that lists empty moves to its parent with folderGone", () => {
    const restored: PaneBrowsing = { ...initialBrowsing(inBucket), restored: true };
    const s = paneBrowsingReduce(restored, { type: "folderVanished" });
    expect(s.nav.prefix).toBe("a/");
    expect(s.fallback).toEqual({ kind: "folderGone", from: "a/b/", to: "a/" });
    expect(s.restored).toBe(true);
  });

  it("an unreadable reopened folder moves to the root", () => {
    const restored: PaneBrowsing = { ...initialBrowsing(inLocation), restored: true };
    const s = paneBrowsingReduce(restored, { type: "folderUnreadable" });
    expect(s.nav.prefix).toBe("loc/");
    expect(s.fallback).toEqual({ kind: "folderUnreadable", from: "loc/x/", to: "loc/" });
  });

  it.each<[string, BrowsingAction]>([
    ["folderVanished", { type: "folderVanished" }],
    ["folderUnreadable", { type: "folderUnreadable" }],
    ["bucketVanished", { type: "bucketVanished" }],
  ])("%s never moves a place the user chose", (_n, action) => {
    const chosen = initialBrowsing(inBucket);
    expect(paneBrowsingReduce(chosen, action)).toBe(chosen);
  });

  it("a vanished bucket closes, is forgotten and leaves a bucketGone note", () => {
    const s0 = run(initialBrowsing(nav({})), { type: "selectBucket", bucket: "b" }, { type: "openPrefix", prefix: "a/" });
    const s = paneBrowsingReduce({ ...s0, restored: true }, { type: "bucketVanished" });
    expect(s.nav).toEqual(nav({}));
    expect(s.fallback).toEqual({ kind: "bucketGone", bucket: "b" });
    expect(s.restored).toBe(false);
    expect(s.memory.accounts.acc.lastPrefix.b).toBeUndefined();
    expect(s.memory.accounts.acc.lastView).toEqual({ bucket: null, root: "", prefix: "" });
  });

  it("prunes accounts that are no longer known, and keeps the state when nothing goes", () => {
    const s0 = run(initialBrowsing(nav({})), { type: "selectAccount", accountContextId: "other", locations: [] });
    expect(Object.keys(s0.memory.accounts).sort()).toEqual(["acc", "other"]);
    expect(paneBrowsingReduce(s0, { type: "accountsKnown", accountContextIds: ["acc", "other"] })).toBe(s0);
    const s1 = paneBrowsingReduce(s0, { type: "accountsKnown", accountContextIds: ["other"] });
    expect(Object.keys(s1.memory.accounts)).toEqual(["other"]);
    expect(Object.keys(paneBrowsingReduce(s0, { type: "forgetAccount", accountContextId: "other" }).memory.accounts)).toEqual(["acc"]);
  });

  it("an action that changes nothing returns the same state", () => {
    const s = initialBrowsing(inBucket);
    expect(paneBrowsingReduce(s, { type: "openPrefix", prefix: "a/b/" })).toBe(s);
    expect(paneBrowsingReduce(s, { type: "dismissFallback" })).toBe(s);
  });
});

describe("restoreFallbackFor", () => {
  it.each<[string, NavState, string]>([
    ["NoSuchBucket", inBucket, "closeBucket"],
    ["AccessDenied", inBucket, "toRoot"],
    ["NoSuchKey", inLocation, "toRoot"],
    ["AccessDenied", nav({ bucket: "b" }), "none"],
    ["Network", inBucket, "none"],
  ])("%s below %j gives %s", (kind, state, expected) => {
    expect(restoreFallbackFor({ kind, message: "m" }, state)).toBe(expected);
  });
});

describe("open requests from the shell", () => {
  const manual = [{ locationId: "L1", bucket: "b", prefix: "loc/", region: null }];
  it.each([
    ["a bucket", { accountContextId: "acc", bucket: "b", prefix: "", locationId: null }, nav({ bucket: "b" })],
    ["a location", { accountContextId: "acc", bucket: "b", prefix: "loc/", locationId: "L1" }, nav({ bucket: "b", prefix: "loc/", root: "loc/" })],
    ["a folder", { accountContextId: "acc", bucket: "b", prefix: "a/b/", locationId: null }, inBucket],
    ["another account", { accountContextId: "x", bucket: null, prefix: "", locationId: null }, nav({ accountContextId: "x" })],
  ])("opens %s", (_n, place, expected) => {
    const s = applyOpenRequest(initialBrowsing(nav({})), place, manual);
    expect(s.nav).toEqual(expected);
    expect(placeOf(s.nav, manual)).toEqual(place);
  });
});
