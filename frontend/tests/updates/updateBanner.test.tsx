// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { formatDateTime } from "../../src/format";
import type { CoreError } from "../../src/ipc/errors";
import { RestartDialog } from "../../src/updates/RestartDialog";
import { UpdateBanner } from "../../src/updates/UpdateBanner";
import { initialUpdateState, isBannerVisible, isInstallable, type InstallState, type UpdateState } from "../../src/updates/updateState";
import type { Updates } from "../../src/updates/useUpdates";
import { withClient } from "../dom/support";

afterEach(cleanup);

const published = 1_714_564_800_000;
const offer = { version: "0.5.0", notes: "Faster listings.\nFixes.", publishedAt: published, requiresKeychainReauth: false };

function updates(over: Partial<UpdateState> = {}): Updates {
  const state = { ...initialUpdateState, status: "available" as const, currentVersion: "0.4.1", available: offer, ...over };
  return {
    ...state,
    checking: false,
    packageManaged: false,
    installable: isInstallable(state),
    bannerVisible: isBannerVisible(state),
    checkNow: vi.fn(async () => {}),
    startInstall: vi.fn(async () => {}),
    relaunch: vi.fn(async () => {}),
    dismiss: vi.fn(),
  };
}

function show(u: Updates) {
  const onRestart = vi.fn();
  render(<UpdateBanner updates={u} onRestart={onRestart} />, { wrapper: withClient().wrapper });
  return onRestart;
}

const banner = () => screen.queryByRole("region", { name: "Update" });
const hidden = () => screen.getByRole("status", { name: "Update status" }).textContent;
const buttons = () => Array.from(banner()?.querySelectorAll(".banner__actions button") ?? []).map((b) => b.textContent);
const running = (over: Partial<Extract<InstallState, { kind: "running" }>>): InstallState => ({
  kind: "running",
  version: "0.5.0",
  step: "starting",
  downloaded: 0,
  contentLength: null,
  ...over,
});
const verificationFailed: CoreError = { kind: "UpdateVerificationFailed", message: "bad signature" };
const diskFull: CoreError = { kind: "Internal", message: "The disk is full." };

describe("UpdateBanner", () => {
  it.each<[string, InstallState, string, string, string, string[]]>([
    [
      "an offer",
      { kind: "none" },
      "Update available",
      `Quorvane 0.5.0, published ${formatDateTime(published)}. You have 0.4.1.`,
      "Quorvane 0.5.0 is available.",
      ["Install and restart", "Later"],
    ],
    ["starting", running({}), "Installing update", "Quorvane 0.5.0.", "Downloading Quorvane 0.5.0.", []],
    ["verified", running({ step: "verified" }), "Installing update", "Quorvane 0.5.0.", "The update was verified. Installing it now.", []],
    ["installing", running({ step: "installing" }), "Installing update", "Quorvane 0.5.0.", "Installing the update.", []],
    [
      "ready",
      { kind: "ready", version: "0.5.0" },
      "Update ready",
      "Quorvane 0.5.0 is installed. Restart to start using it.",
      "Quorvane 0.5.0 is installed. Restart to finish.",
      ["Restart now", "Later"],
    ],
    ["failed", { kind: "failed", version: "0.5.0", error: diskFull }, "Update not installed", "Quorvane 0.5.0 was not installed.", "The update was not installed.", ["Dismiss"]],
  ])("%s", (_name, install, title, line, status, actions) => {
    show(updates({ install }));
    expect(banner()?.querySelector(".banner__title")?.textContent).toBe(title);
    expect(banner()?.querySelector(".banner__meta")?.textContent).toBe(line);
    expect(hidden()).toBe(status);
    expect(buttons()).toEqual(actions);
    expect(banner()?.classList.contains("banner--error")).toBe(install.kind === "failed");
  });

  it("without a date or a running version the line is the version alone", () => {
    show(updates({ currentVersion: null, available: { ...offer, publishedAt: null } }));
    expect(banner()?.querySelector(".banner__meta")?.textContent).toBe("Quorvane 0.5.0.");
  });

  it.each<[string, InstallState, string, number | null]>([
    ["a download of unknown size is indeterminate", running({ step: "downloading", downloaded: 2_500_000 }), "Downloading… 2.5 MB", null],
    ["a download of known size shows its share", running({ step: "downloading", downloaded: 2_500_000, contentLength: 10_000_000 }), "Downloading… 2.5 MB of 10 MB", 2_500_000],
    ["before the first byte", running({}), "Starting the download…", null],
    ["after verification", running({ step: "verified" }), "Signature verified. Preparing to install…", null],
  ])("%s", (_name, install, line, value) => {
    show(updates({ install }));
    const bar = screen.getByRole("progressbar", { name: "Update download" }) as HTMLProgressElement;
    expect(bar.hasAttribute("value") ? Number(bar.getAttribute("value")) : null).toBe(value);
    expect(screen.getByText(line)).toBeTruthy();
    expect(screen.queryByText("What’s new")).toBeNull();
  });

  it("shows the clipped notes labelled What’s new, and none for blank notes", () => {
    show(updates({ available: { ...offer, notes: "Safer\u202E names\r\nand fixes." } }));
    const notes = banner()!.querySelector(".banner__notes")!;
    expect(notes.textContent).toBe("Safer\\u202E names\nand fixes.");
    expect(document.getElementById(notes.getAttribute("aria-labelledby")!)?.textContent).toBe("What’s new");
    cleanup();
    show(updates({ available: { ...offer, notes: " \n " } }));
    expect(screen.queryByText("What’s new")).toBeNull();
  });

  it.each<[string, CoreError, boolean]>([
    ["an ordinary failure offers a retry", diskFull, true],
    ["a verification failure offers none", verificationFailed, false],
  ])("%s", (_name, error, retry) => {
    const u = updates({ install: { kind: "failed", version: "0.5.0", error } });
    show(u);
    const again = screen.queryByRole("button", { name: "Try again" });
    expect(!!again).toBe(retry);
    if (again) fireEvent.click(again);
    expect(u.startInstall).toHaveBeenCalledTimes(retry ? 1 : 0);
  });

  it("the buttons call their operations, and a failed relaunch shows beside a ready install", () => {
    const none = updates();
    show(none);
    fireEvent.click(screen.getByRole("button", { name: "Install and restart" }));
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect([none.startInstall, none.dismiss].map((f) => (f as ReturnType<typeof vi.fn>).mock.calls.length)).toEqual([1, 1]);
    cleanup();
    const onRestart = show(updates({ install: { kind: "ready", version: "0.5.0" }, relaunchError: { kind: "Internal", message: "Could not restart." } }));
    fireEvent.click(screen.getByRole("button", { name: "Restart now" }));
    expect(onRestart).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Could not restart.")).toBeTruthy();
  });

  it.each<[string, Partial<UpdateState>]>([
    ["after Later", { bannerHidden: true, dismissedVersion: "0.5.0" }],
    ["with nothing offered", { available: null, status: "upToDate" }],
  ])("%s the banner and its status line stay empty", (_name, over) => {
    show(updates(over));
    expect(banner()).toBeNull();
    expect(hidden()).toBe("");
  });
});

describe("RestartDialog", () => {
  it.each<[string, number, boolean, string | null, boolean]>([
    ["no transfers", 0, false, null, false],
    ["one transfer", 1, false, "1 transfer is still in progress. Restarting now cancels it.", false],
    ["two transfers", 2, false, "2 transfers are still in progress. Restarting now cancels them.", false],
    ["many transfers, grouped", 12_345, false, `${(12_345).toLocaleString()} transfers are still in progress. Restarting now cancels them.`, false],
    ["a keychain question", 0, true, null, true],
  ])("%s", (_name, activeTransfers, requiresKeychainReauth, transfers, keychain) => {
    const onConfirm = vi.fn();
    const onClose = vi.fn();
    render(<RestartDialog version="0.5.0" requiresKeychainReauth={requiresKeychainReauth} activeTransfers={activeTransfers} onConfirm={onConfirm} onClose={onClose} />);
    const dialog = screen.getByRole("dialog", { name: "Restart to finish updating?" });
    expect(dialog.getAttribute("aria-describedby") && document.getElementById(dialog.getAttribute("aria-describedby")!)?.textContent).toBe(
      "Quorvane 0.5.0 is installed and takes over when the app restarts.",
    );
    expect(screen.queryByTestId("restart-transfers")?.textContent ?? null).toBe(transfers);
    expect(!!screen.queryByTestId("restart-keychain")).toBe(keychain);
    expect(document.activeElement?.textContent).toBe("Cancel");
    fireEvent.click(screen.getByRole("button", { name: "Restart now" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect([onConfirm.mock.calls.length, onClose.mock.calls.length]).toEqual([1, 1]);
  });
});
