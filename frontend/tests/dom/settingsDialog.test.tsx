// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { SettingsDialog, type SettingsDialogProps } from "../../src/settings/SettingsDialog";
import { initialUpdateState } from "../../src/settings/updateState";
import type { Updates } from "../../src/settings/useUpdateCheck";

afterEach(cleanup);

const updates = (over: Partial<Updates> = {}): Updates => ({
  ...initialUpdateState,
  checking: false,
  packageManaged: false,
  checkNow: vi.fn(async () => {}),
  ...over,
});

function openSettings(over: Partial<SettingsDialogProps> = {}) {
  const props: SettingsDialogProps = {
    settings: { updateCheckEnabled: true, splitView: { on: false, ratio: 0.5 }, keepRunningInTray: false },
    settingsError: null,
    settingsLoading: false,
    saving: false,
    saveError: null,
    onToggleUpdateChecks: vi.fn(),
    trayAvailable: true,
    onToggleKeepRunningInTray: vi.fn(),
    traySaving: false,
    trayError: null,
    theme: "system",
    onThemeChange: vi.fn(),
    appVersion: "0.4.1",
    updates: updates(),
    onRestart: vi.fn(),
    onRetrySettings: vi.fn(),
    onClose: vi.fn(),
    ...over,
  };
  render(<SettingsDialog {...props} />);
  return props;
}
const traySwitch = () => screen.getByRole("switch", { name: /Keep running in the system tray/ }) as HTMLInputElement;

describe("SettingsDialog", () => {
  it.each<[string, boolean | undefined, boolean, RegExp]>([
    ["a desktop without a tray", false, true, /doesn’t provide a system tray, so closing the window quits Quorvane/],
    ["app_info not answered yet", undefined, true, /Enabled sync jobs keep running while the window is closed/],
    ["a desktop with a tray", true, false, /Quit Quorvane from its system tray icon/],
  ])("the tray switch on %s", (_name, trayAvailable, disabled, hint) => {
    openSettings({ trayAvailable });
    expect(traySwitch().disabled).toBe(disabled);
    expect(screen.getByText(hint)).toBeTruthy();
  });

  it("with checks off, Check now is disabled and described by the turn-on hint, and a failed check is not shown", () => {
    openSettings({
      settings: { updateCheckEnabled: false, splitView: { on: false, ratio: 0.5 }, keepRunningInTray: false },
      updates: updates({ checkError: { kind: "UpdateUnavailable", reason: "CheckFailed", message: "m" }, lastCheckedAt: 5 }),
    });
    const check = screen.getByRole("button", { name: "Check now" }) as HTMLButtonElement;
    expect(check.disabled).toBe(true);
    const hint = document.getElementById(check.getAttribute("aria-describedby")!);
    expect(hint?.textContent).toBe("Turn on automatic update checks to check now. Quorvane makes no network request for updates while this is off.");
    expect(document.querySelector(".settings__status")?.textContent).toBe("Automatic update checks are off.");
    expect(screen.queryByText(/Update check could not finish/)).toBeNull();
  });

  it("settings that failed to load hide the Window group and offer a retry; the theme still works", () => {
    const props = openSettings({ settings: undefined, settingsError: { kind: "Internal", message: "Could not read settings." } });
    expect(screen.queryByRole("heading", { name: "Window" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(props.onRetrySettings).toHaveBeenCalled();
    fireEvent.change(screen.getByLabelText("Theme"), { target: { value: "dark" } });
    expect(props.onThemeChange).toHaveBeenCalledWith("dark");
  });

  it("each switch sends its own change", () => {
    const props = openSettings();
    fireEvent.click(traySwitch());
    expect(props.onToggleKeepRunningInTray).toHaveBeenCalledWith(true);
    fireEvent.click(screen.getByRole("switch", { name: /Check for updates automatically/ }));
    expect(props.onToggleUpdateChecks).toHaveBeenCalledWith(false);
  });

  it("shows the version, or says it is unavailable", () => {
    openSettings({ appVersion: null });
    expect(screen.getByText("Version unavailable.")).toBeTruthy();
  });
});
