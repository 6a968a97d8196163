import { describe, expect, it } from "vitest";
import type { CoreError } from "../../src/ipc/errors";
import type { UpdateInfo } from "../../src/ipc/types";
import {
  initialUpdateState,
  isBannerVisible,
  isInstallable,
  reduceUpdates,
  type InstallState,
  type UpdateAction,
  type UpdateState,
} from "../../src/updates/updateState";

const at = 1_700_000_000_000;
const offer = (version = "0.5.0"): UpdateInfo => ({ version, notes: "Fixes.", publishedAt: null, requiresKeychainReauth: false });
const s = (over: Partial<UpdateState> = {}): UpdateState => ({ ...initialUpdateState, ...over });
const running = (version = "0.5.0"): InstallState => ({ kind: "running", version, step: "downloading", downloaded: 10, contentLength: 100 });
const ready = (version = "0.5.0"): InstallState => ({ kind: "ready", version });
const failed = (error: CoreError, version = "0.5.0"): InstallState => ({ kind: "failed", version, error });
const broken: CoreError = { kind: "Internal", message: "disk full" };
const unverified: CoreError = { kind: "UpdateVerificationFailed", message: "bad signature" };
const packaged: CoreError = { kind: "UpdateUnavailable", reason: "PackageManaged", message: "m" };
const checkFailedErr: CoreError = { kind: "UpdateUnavailable", reason: "CheckFailed", message: "m" };
const available = (version = "0.5.0") => ({ state: "Available" as const, currentVersion: "0.4.1", update: offer(version) });

describe("the update reducer", () => {
  it.each<[string, UpdateState, UpdateAction, Partial<UpdateState>]>([
    ["a check starts and forgets the last failure", s({ checkError: broken }), { type: "checkStarted" }, { status: "checking", checkError: null }],
    [
      "Disabled drops the offer",
      s({ status: "checking", available: offer(), checkError: broken }),
      { type: "checkResult", result: { state: "Disabled" }, at },
      { status: "disabled", available: null, lastCheckedAt: at, checkError: null },
    ],
    [
      "UpToDate clears the offer, a failed install and the dismissal",
      s({ status: "checking", available: offer(), install: failed(broken), dismissedVersion: "0.5.0", bannerHidden: true }),
      { type: "checkResult", result: { state: "UpToDate", currentVersion: "0.4.1" }, at },
      { status: "upToDate", currentVersion: "0.4.1", available: null, install: { kind: "none" }, dismissedVersion: null, bannerHidden: false, lastCheckedAt: at },
    ],
    [
      "Available offers the update",
      s({ status: "checking" }),
      { type: "checkResult", result: available(), at },
      { status: "available", currentVersion: "0.4.1", available: offer(), install: { kind: "none" }, bannerHidden: false, lastCheckedAt: at },
    ],
    [
      "Available with the dismissed version keeps the banner hidden",
      s({ status: "checking", dismissedVersion: "0.5.0", bannerHidden: true }),
      { type: "checkResult", result: available(), at },
      { status: "available", currentVersion: "0.4.1", available: offer(), lastCheckedAt: at, bannerHidden: true },
    ],
    [
      "Available with a newer version than the dismissed one shows it again",
      s({ status: "checking", available: offer(), dismissedVersion: "0.5.0", bannerHidden: true }),
      { type: "checkResult", result: available("0.6.0"), at },
      { status: "available", currentVersion: "0.4.1", available: offer("0.6.0"), lastCheckedAt: at, bannerHidden: false },
    ],
    [
      "Available with the version being installed keeps the install",
      s({ status: "checking", available: offer(), install: running() }),
      { type: "checkResult", result: available(), at },
      { status: "available", currentVersion: "0.4.1", lastCheckedAt: at, install: running() },
    ],
    [
      "Available with a newer version than a failed install resets it",
      s({ status: "checking", available: offer(), install: failed(unverified) }),
      { type: "checkResult", result: available("0.6.0"), at },
      { status: "available", currentVersion: "0.4.1", lastCheckedAt: at, install: { kind: "none" }, available: offer("0.6.0") },
    ],
    [
      "Available with the version of a failed install keeps the failure",
      s({ status: "checking", available: offer(), install: failed(unverified) }),
      { type: "checkResult", result: available(), at },
      { status: "available", currentVersion: "0.4.1", lastCheckedAt: at, install: failed(unverified) },
    ],
    // A check that was out when an install started never undoes it.
    [
      "Available with another version while installing keeps the install and its offer",
      s({ status: "checking", available: offer(), install: running() }),
      { type: "checkResult", result: available("0.6.0"), at },
      { install: running(), available: offer(), status: "available", currentVersion: "0.4.1", lastCheckedAt: at },
    ],
    [
      "UpToDate while an install is ready keeps it",
      s({ status: "checking", available: offer(), install: ready() }),
      { type: "checkResult", result: { state: "UpToDate", currentVersion: "0.4.1" }, at },
      { install: ready(), available: offer(), status: "available", currentVersion: "0.4.1", lastCheckedAt: at },
    ],
    [
      "Available with another version while an install is ready keeps Restart now",
      s({ status: "checking", available: offer(), install: ready() }),
      { type: "checkResult", result: available("0.6.0"), at },
      { install: ready(), available: offer(), status: "available", currentVersion: "0.4.1", lastCheckedAt: at },
    ],
    [
      "Disabled while installing keeps the install",
      s({ status: "checking", available: offer(), install: running() }),
      { type: "checkResult", result: { state: "Disabled" }, at },
      { install: running(), available: offer(), status: "disabled", lastCheckedAt: at },
    ],
    [
      "a package-managed failure starts over as packageManaged",
      s({ status: "checking", currentVersion: "0.4.1", available: offer(), install: failed(broken), dismissedVersion: "0.5.0" }),
      { type: "checkFailed", error: packaged, at },
      { ...initialUpdateState, status: "packageManaged", currentVersion: "0.4.1", lastCheckedAt: at },
    ],
    [
      "a package-managed failure while an install is ready starts over too",
      s({ status: "checking", currentVersion: "0.4.1", available: offer(), install: ready(), bannerHidden: true }),
      { type: "checkFailed", error: packaged, at },
      { ...initialUpdateState, status: "packageManaged", currentVersion: "0.4.1", lastCheckedAt: at },
    ],
    [
      "another failure keeps a known offer",
      s({ status: "checking", available: offer() }),
      { type: "checkFailed", error: checkFailedErr, at },
      { status: "available", available: offer(), checkError: checkFailedErr, lastCheckedAt: at },
    ],
    [
      "another failure with no offer goes back to idle",
      s({ status: "checking" }),
      { type: "checkFailed", error: checkFailedErr, at },
      { status: "idle", checkError: checkFailedErr, lastCheckedAt: at },
    ],
    [
      "checks turned off with nothing installing start over as disabled",
      s({ status: "available", currentVersion: "0.4.1", available: offer(), lastCheckedAt: at, dismissedVersion: "0.5.0" }),
      { type: "checksDisabled" },
      { ...initialUpdateState, status: "disabled", currentVersion: "0.4.1" },
    ],
    [
      "checks turned off during an install only change the status",
      s({ status: "available", available: offer(), install: running() }),
      { type: "checksDisabled" },
      { status: "disabled", available: offer(), install: running() },
    ],
    [
      "checks turned off keep a package-managed state",
      s({ status: "packageManaged", install: failed(packaged) }),
      { type: "checksDisabled" },
      { status: "packageManaged", install: failed(packaged) },
    ],
    [
      "an install starts for the offered version",
      s({ available: offer(), bannerHidden: true, relaunchError: broken }),
      { type: "installStarted" },
      { bannerHidden: false, relaunchError: null, install: { kind: "running", version: "0.5.0", step: "starting", downloaded: 0, contentLength: null } },
    ],
    [
      "an install after an ordinary failure starts again",
      s({ available: offer(), install: failed(broken) }),
      { type: "installStarted" },
      { install: { kind: "running", version: "0.5.0", step: "starting", downloaded: 0, contentLength: null } },
    ],
    ["an install after a verification failure does not start", s({ available: offer(), install: failed(unverified) }), { type: "installStarted" }, { install: failed(unverified) }],
    ["an install with nothing offered does not start", s(), { type: "installStarted" }, { install: { kind: "none" } }],
    [
      "Started sets the length",
      s({ available: offer(), install: { kind: "running", version: "0.5.0", step: "starting", downloaded: 0, contentLength: null } }),
      { type: "installEvent", event: { event: "Started", contentLength: 500 } },
      { install: { kind: "running", version: "0.5.0", step: "downloading", downloaded: 0, contentLength: 500 } },
    ],
    [
      "Progress sets the bytes so far",
      s({ available: offer(), install: running() }),
      { type: "installEvent", event: { event: "Progress", downloaded: 70 } },
      { install: { kind: "running", version: "0.5.0", step: "downloading", downloaded: 70, contentLength: 100 } },
    ],
    ["Verified", s({ install: running() }), { type: "installEvent", event: { event: "Verified" } }, { install: { ...running(), step: "verified" } as InstallState }],
    ["Installing", s({ install: running() }), { type: "installEvent", event: { event: "Installing" } }, { install: { ...running(), step: "installing" } as InstallState }],
    ["an event with no install running is dropped", s({ install: ready() }), { type: "installEvent", event: { event: "Verified" } }, { install: ready() }],
    ["the install finishes", s({ install: running() }), { type: "installDone" }, { install: ready() }],
    ["a finish with no install running is dropped", s({ install: failed(broken) }), { type: "installDone" }, { install: failed(broken) }],
    [
      "the install fails and shows the banner",
      s({ status: "available", install: running(), bannerHidden: true }),
      { type: "installFailed", version: "0.5.0", error: broken },
      { install: failed(broken), bannerHidden: false, status: "available" },
    ],
    [
      "a package-managed install refusal turns the state packageManaged",
      s({ status: "available", install: running() }),
      { type: "installFailed", version: "0.5.0", error: packaged },
      { install: failed(packaged), status: "packageManaged" },
    ],
    ["a relaunch fails and the install stays ready", s({ install: ready() }), { type: "relaunchFailed", error: broken }, { relaunchError: broken, install: ready() }],
    ["dismiss remembers the offered version", s({ available: offer() }), { type: "dismiss" }, { bannerHidden: true, dismissedVersion: "0.5.0" }],
    ["dismiss with nothing offered keeps the remembered version", s({ dismissedVersion: "0.3.0" }), { type: "dismiss" }, { bannerHidden: true, dismissedVersion: "0.3.0" }],
  ])("%s", (_name, before, action, expected) => {
    expect(reduceUpdates(before, action)).toEqual({ ...before, ...expected });
  });

  it.each<[string, UpdateState, boolean, boolean]>([
    ["an offer, nothing installing", s({ available: offer() }), true, true],
    ["an offer after an ordinary failure", s({ available: offer(), install: failed(broken) }), true, true],
    ["an offer after a verification failure", s({ available: offer(), install: failed(unverified) }), false, true],
    ["an offer after a package-managed refusal", s({ available: offer(), install: failed(packaged) }), false, true],
    ["an offer while installing", s({ available: offer(), install: running() }), false, true],
    ["an offer the user dismissed", s({ available: offer(), bannerHidden: true }), true, false],
    ["no offer, an install ready", s({ install: ready() }), false, true],
    ["nothing", s(), false, false],
  ])("installable and banner visible: %s", (_name, state, installable, visible) => {
    expect([isInstallable(state), isBannerVisible(state)]).toEqual([installable, visible]);
  });
});
