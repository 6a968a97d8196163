// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { SettingsDialog, type SettingsDialogProps } from "../../src/settings/SettingsDialog";
import { initialUpdateState } from "../../src/updates/updateState";
import type { Updates } from "../../src/updates/useUpdates";
import { withClient } from "./support";

afterEach(cleanup);

const updates = (over: Partial<Updates> = {}): Updates => ({
  ...initialUpdateState,
  checking: false,
  packageManaged: false,
  installable: false,
  bannerVisible: false,
  checkNow: vi.fn(async () => {}),
  startInstall: vi.fn(async () => {}),
  relaunch: vi.fn(async () => {}),
  dismiss: vi.fn(),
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
    updateEndpoint: "https://updates.example.test/desktop/latest.json",
    updateSupport: "SelfUpdating",
    updates: updates(),
    onRestart: vi.fn(),
    onRetrySettings: vi.fn(),
    onClose: vi.fn(),
    ...over,
  };
  render(<SettingsDialog {...props} />, { wrapper: withClient().wrapper });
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

  it.each<[string, string | null, string]>([
    ["the configured endpoint's host", "https://updates.example.test:8443/desktop/latest.json", "Quorvane checks updates.example.test for new versions once a day."],
    ["no endpoint known yet", null, "Quorvane checks its update server for new versions once a day."],
    ["an endpoint that is no address", "not a url", "Quorvane checks its update server for new versions once a day."],
  ])("the update hint names %s", (_name, updateEndpoint, start) => {
    openSettings({ updateEndpoint });
    const hint = screen.getByText(/for new versions once a day/);
    expect(hint.textContent).toBe(`${start} It sends a plain request with no identifiers and nothing about your accounts or files.`);
  });

  const failedInstall = (kind: "UpdateVerificationFailed" | "Internal") => ({
    kind: "failed" as const,
    version: "0.5.0",
    error: { kind, message: "m" } as const,
  });
  it.each<[string, Partial<Updates>, boolean]>([
    ["nothing installing", {}, false],
    ["a check running", { status: "checking", checking: true }, true],
    ["an install running", { install: { kind: "running", version: "0.5.0", step: "starting", downloaded: 0, contentLength: null } }, true],
    ["an install ready", { install: { kind: "ready", version: "0.5.0" } }, true],
    ["an install refused by verification", { install: failedInstall("UpdateVerificationFailed") }, false],
    ["an install that failed otherwise", { install: failedInstall("Internal") }, false],
  ])("Check now with %s", (_name, over, disabled) => {
    const u = updates(over);
    openSettings({ updates: u });
    const check = screen.getByRole("button", { name: "Check now" }) as HTMLButtonElement;
    expect(check.disabled).toBe(disabled);
    fireEvent.click(check);
    expect(u.checkNow).toHaveBeenCalledTimes(disabled ? 0 : 1);
  });

  it.each<[string, Partial<SettingsDialogProps>, string]>([
    ["a build without an update key", { updateSupport: "NotConfigured" }, "Updates are not set up for this build, so Quorvane never checks for them."],
    ["a package install", { updateSupport: "PackageManaged" }, "Updates are managed by your package manager. This copy of Quorvane was installed from a system package, so it does not update itself."],
    ["a copy a check found package-managed", { updates: updates({ status: "packageManaged", packageManaged: true }) },
      "Updates are managed by your package manager. This copy of Quorvane was installed from a system package, so it does not update itself."],
  ])("says only what %s does about updates", (_name, over, text) => {
    openSettings(over);
    const group = screen.getByRole("heading", { name: "Updates" }).parentElement!;
    expect(group.querySelector(".settings__status")?.textContent).toBe(text);
    expect(screen.queryByRole("switch", { name: /Check for updates automatically/ })).toBeNull();
    expect(screen.queryByRole("button", { name: "Check now" })).toBeNull();
    expect(group.textContent).not.toMatch(/once a day|no effect/);
  });

  it("Restart now shows only for a ready install and calls the shell's restart", () => {
    const props = openSettings({ updates: updates({ install: { kind: "ready", version: "0.5.0" } }) });
    fireEvent.click(screen.getByRole("button", { name: "Restart now" }));
    expect(props.onRestart).toHaveBeenCalledTimes(1);
    cleanup();
    openSettings();
    expect(screen.queryByRole("button", { name: "Restart now" })).toBeNull();
  });

  it("shows the version, or says it is unavailable", () => {
    openSettings({ appVersion: null });
    expect(screen.getByText("Version unavailable.")).toBeTruthy();
  });
});
