import { describe, expect, it } from "vitest";
import {
  commandKeyLabel,
  deleteShortcutKey,
  deleteShortcutText,
  isCommandKey,
  isContextClick,
  platformFromOs,
  platformFromUserAgent,
  trayName,
} from "../src/ui/platform";

describe("platform detection", () => {
  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "mac"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
    ["something with MAC and WIN", "mac"],
    ["", "linux"],
  ])("user agent %j is %s", (ua, platform) => {
    expect(platformFromUserAgent(ua)).toBe(platform);
  });

  it.each([
    ["macos", "mac"],
    ["windows", "windows"],
    ["linux", "linux"],
    ["freebsd", null],
    [undefined, null],
  ])("os %j is %s", (os, platform) => {
    expect(platformFromOs(os)).toBe(platform);
  });

  it("names keys per platform", () => {
    expect([commandKeyLabel("mac"), commandKeyLabel("linux"), commandKeyLabel("windows")]).toEqual(["⌘", "Ctrl", "Ctrl"]);
    expect([trayName("mac"), trayName("linux")]).toEqual(["menu bar", "system tray"]);
    expect([deleteShortcutText("mac"), deleteShortcutText("windows")]).toEqual(["⌘⌫", "Del"]);
    expect([deleteShortcutKey("mac"), deleteShortcutKey("linux")]).toEqual(["Meta+Backspace", "Delete"]);
  });

  it.each([
    [{ metaKey: true, ctrlKey: false }, "mac", true],
    [{ metaKey: false, ctrlKey: true }, "mac", false],
    [{ metaKey: false, ctrlKey: true }, "linux", true],
    [{ metaKey: true, ctrlKey: false }, "windows", false],
  ] as const)("isCommandKey(%j, %s) = %s", (event, platform, result) => {
    expect(isCommandKey(event, platform)).toBe(result);
  });

  it.each([
    [{ button: 2, ctrlKey: false }, "linux", true],
    [{ button: 0, ctrlKey: true }, "mac", true],
    [{ button: 0, ctrlKey: true }, "windows", false],
    [{ button: 0, ctrlKey: false }, "mac", false],
  ] as const)("isContextClick(%j, %s) = %s", (event, platform, result) => {
    expect(isContextClick(event, platform)).toBe(result);
  });
});
