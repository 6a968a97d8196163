import { describe, expect, it } from "vitest";
import { initialUpdateState, type UpdateState } from "../src/updates/updateState";
import { updateStatusText } from "../src/settings/updateStatusText";
import { applyThemePreference, readThemePreference } from "../src/settings/theme";
import { formatDateTime } from "../src/format";

const at = 1_700_000_000_000;
const u = (over: Partial<UpdateState> = {}): UpdateState => ({ ...initialUpdateState, ...over });
const info = { version: "1.2.3", notes: null, publishedAt: null, requiresKeychainReauth: false };

describe("the update status line", () => {
  it.each<[string, UpdateState, boolean, string]>([
    ["package-managed first", u({ status: "packageManaged" }), false, "Updates are managed by your package manager. This copy of Quorvane was installed from a system package, so it does not update itself."],
    ["checks off", u({ status: "upToDate", lastCheckedAt: at }), false, "Automatic update checks are off."],
    ["checking", u({ status: "checking" }), true, "Checking for updates…"],
    ["installing", u({ install: { kind: "running", version: "1.2.3", step: "starting", downloaded: 0, contentLength: null } }), true, "Installing Quorvane 1.2.3…"],
    ["installed", u({ install: { kind: "ready", version: "1.2.3" } }), true, "Quorvane 1.2.3 is installed. Restart to start using it."],
    ["install failed", u({ install: { kind: "failed", version: "1.2.3", error: { kind: "Internal", message: "x" } } }), true, "Quorvane 1.2.3 was not installed."],
    ["available", u({ status: "available", available: info, lastCheckedAt: at }), true, `Quorvane 1.2.3 is available. Last checked ${formatDateTime(at)}.`],
    ["up to date", u({ status: "upToDate", lastCheckedAt: at }), true, `Quorvane is up to date. Last checked ${formatDateTime(at)}.`],
    ["checks off in the app", u({ status: "disabled" }), true, "The app reports that update checks are off."],
    ["never checked", u(), true, "No check has run yet in this session."],
    ["checked, nothing found", u({ lastCheckedAt: at }), true, `No update found. Last checked ${formatDateTime(at)}.`],
  ])("%s", (_name, updates, enabled, text) => {
    expect(updateStatusText(updates, enabled)).toBe(text);
  });

  it("cuts a long version to 40 characters", () => {
    expect(updateStatusText(u({ status: "available", available: { ...info, version: "9".repeat(60) } }), true)).toMatch(/^Quorvane 9{20}…9{19} is available\.$/);
  });
});

describe("the theme preference", () => {
  const store = (value: string | null, fails = false) => ({
    getItem: () => {
      if (fails) throw new Error("denied");
      return value;
    },
  });
  it.each([
    ["dark", store("dark"), "dark"],
    ["light", store("light"), "light"],
    ["system", store("system"), "system"],
    ["another value", store("sepia"), "system"],
    ["nothing stored", store(null), "system"],
    ["a failing store", store("dark", true), "system"],
    ["no store at all", null, "system"],
  ] as const)("%s reads %s", (_n, storage, expected) => {
    expect(readThemePreference(storage)).toBe(expected);
  });

  it("sets data-theme for light and dark and removes it for system", () => {
    const attributes = new Map<string, string>();
    const root = {
      setAttribute: (k: string, v: string) => attributes.set(k, v),
      removeAttribute: (k: string) => attributes.delete(k),
    } as unknown as HTMLElement;
    applyThemePreference(root, "dark");
    expect(attributes.get("data-theme")).toBe("dark");
    applyThemePreference(root, "system");
    expect(attributes.has("data-theme")).toBe(false);
  });
});
