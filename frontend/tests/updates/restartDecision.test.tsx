// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { installFakeBridge } from "../../src/ipc/fakeBridge";
import { useShellUpdates } from "../../src/shell/useShellUpdates";
import { removeBridge, withClient } from "../dom/support";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

describe("the shell's Restart now", () => {
  it.each<[string, number, boolean, boolean]>([
    ["no transfer and no keychain question relaunches at once", 0, false, false],
    ["a transfer still running asks first", 1, false, true],
    ["a keychain question asks first", 0, true, true],
  ])("%s", async (_name, activeTransfers, requiresKeychainReauth, asks) => {
    vi.useFakeTimers();
    const bridge = installFakeBridge({
      updates_check: () => ({ state: "Available", currentVersion: "0.4.1", update: { version: "0.5.0", notes: null, publishedAt: null, requiresKeychainReauth } }),
      updates_install: () => null,
      updates_relaunch: () => new Promise(() => {}),
    });
    const openDialog = vi.fn();
    const { result } = renderHook(() => useShellUpdates({ settingsOpen: false, updateCheckEnabled: true, openDialog }), {
      wrapper: withClient().wrapper,
    });
    await act(async () => vi.advanceTimersByTime(1_500));
    await act(() => result.current.updates.startInstall());
    expect(result.current.updates.install.kind).toBe("ready");
    act(() => result.current.restart(activeTransfers));
    expect(openDialog.mock.calls).toEqual(asks ? [[{ kind: "restartForUpdate" }]] : []);
    expect(bridge.calls.filter((c) => c.command === "updates_relaunch")).toHaveLength(asks ? 0 : 1);
  });
});
