import { afterEach, describe, expect, it } from "vitest";
import { bridgeGlobalName } from "../src/ipc/transport";
import { installFakeBridge } from "../src/ipc/fakeBridge";
import { applySettingsUpdate, createQueryClient, queryKeys, queryOptionsFor } from "../src/ipc/queries";

afterEach(() => {
  delete (globalThis as Record<string, unknown>)[bridgeGlobalName];
});

const target = { accountContextId: "acct-1", bucket: "b", key: "k" };

describe("cached queries", () => {
  it.each([
    ["appInfo", queryOptionsFor.appInfo(), ["appInfo"], Infinity, true, "app_info", {}],
    ["accounts", queryOptionsFor.accounts(), ["accounts"], 0, true, "accounts_list", {}],
    ["profiles open", queryOptionsFor.profiles(true), ["profiles"], 60_000, true, "accounts_list_profiles", {}],
    ["profiles closed", queryOptionsFor.profiles(false), ["profiles"], 60_000, false, null, null],
    ["buckets", queryOptionsFor.buckets("acct-1"), ["buckets", "acct-1"], 0, true, "buckets_list", { request: { accountContextId: "acct-1" } }],
    ["buckets disabled", queryOptionsFor.buckets("acct-1", false), ["buckets", "acct-1"], 0, false, null, null],
    ["buckets without account", queryOptionsFor.buckets(null), ["buckets", "none"], 0, false, null, null],
    ["versioning", queryOptionsFor.bucketVersioning("acct-1", "b"), ["bucketVersioning", "acct-1", "b"], Infinity, true,
      "buckets_get_versioning", { request: { accountContextId: "acct-1", bucket: "b" } }],
    ["versioning without bucket", queryOptionsFor.bucketVersioning("acct-1", null), ["bucketVersioning", "acct-1", ""], Infinity, false, null, null],
    ["settings", queryOptionsFor.settings(), ["settings"], Infinity, true, "settings_get", {}],
    ["object details", queryOptionsFor.objectDetails(target), ["objectDetails", "acct-1", "b", "k"], 30_000, true,
      "objects_head", { request: { accountContextId: "acct-1", bucket: "b", key: "k", versionId: null } }],
    ["object details without target", queryOptionsFor.objectDetails(null), ["objectDetails", "none", "", ""], 30_000, false, null, null],
    ["object versions", queryOptionsFor.objectVersions(target), ["objectVersions", "acct-1", "b", "k"], 0, true,
      "objects_list_versions", { request: { accountContextId: "acct-1", bucket: "b", key: "k" } }],
  ] as const)("%s", async (_n, options, key, staleTime, enabled, command, args) => {
    expect(options.queryKey).toEqual(key);
    expect(options.staleTime).toBe(staleTime);
    expect(options.enabled).toBe(enabled);
    if (!command) return;
    const bridge = installFakeBridge({ [command]: () => "reply" });
    await expect((options.queryFn as () => Promise<unknown>)()).resolves.toBe("reply");
    expect(bridge.calls.map((c) => [c.command, c.args])).toEqual([[command, args]]);
  });

  it("turns retries off for queries and mutations", () => {
    const defaults = createQueryClient().getDefaultOptions();
    expect(defaults.queries?.retry).toBe(false);
    expect(defaults.mutations?.retry).toBe(false);
  });

  it("a settings update replaces the cached settings and marks app info stale only when the tray is turned on", async () => {
    const client = createQueryClient();
    const settings = { updateCheckEnabled: true, splitView: { on: false, ratio: 0.5 }, keepRunningInTray: true };
    client.setQueryData(queryKeys.appInfo(), { trayAvailable: false });
    applySettingsUpdate(client, settings, { updateCheckEnabled: true });
    expect(client.getQueryData(queryKeys.settings())).toEqual(settings);
    expect(client.getQueryState(queryKeys.appInfo())?.isInvalidated).toBe(false);
    applySettingsUpdate(client, settings, { keepRunningInTray: false });
    expect(client.getQueryState(queryKeys.appInfo())?.isInvalidated).toBe(false);
    applySettingsUpdate(client, settings, { keepRunningInTray: true });
    expect(client.getQueryState(queryKeys.appInfo())?.isInvalidated).toBe(true);
  });
});
