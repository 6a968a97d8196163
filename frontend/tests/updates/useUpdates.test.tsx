// @vitest-environment happy-dom
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { installFakeBridge, type FakeBridge, type FakeChannel } from "../../src/ipc/fakeBridge";
import type { UpdateCheckResult } from "../../src/ipc/types";
import { checkIntervalMs, useUpdates, type Updates } from "../../src/updates/useUpdates";
import { deferred, removeBridge } from "../dom/support";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

const offer = (version: string) => ({ version, notes: null, publishedAt: null, requiresKeychainReauth: false });
const available = (version = "0.5.0"): UpdateCheckResult => ({ state: "Available", currentVersion: "0.4.1", update: offer(version) });

interface Rig {
  bridge: FakeBridge;
  checks(): number;
  /** The answers of the next checks, in order; a check past the list never answers. */
  answers: (() => unknown)[];
  install: { channel: FakeChannel | null; answer: ReturnType<typeof deferred<null>> };
}

function rig(answers: (() => unknown)[] = []): Rig {
  const r: Rig = {
    bridge: null as unknown as FakeBridge,
    checks: () => r.bridge.calls.filter((c) => c.command === "updates_check").length,
    answers,
    install: { channel: null, answer: deferred<null>() },
  };
  r.bridge = installFakeBridge({
    updates_check: () => (r.answers.shift() ?? (() => new Promise(() => {})))(),
    updates_install: (args, bridge) => {
      r.install.channel = bridge.channel(args.onEvent);
      return r.install.answer.promise;
    },
  });
  return r;
}

// Rendered in strict mode as the window is, so effects run twice on mount; every state rendered is kept.
function mount(enabled: boolean | undefined) {
  const seen: Updates[] = [];
  const result = { current: null as unknown as Updates };
  function Probe({ on }: { on: boolean | undefined }) {
    result.current = useUpdates(on);
    seen.push(result.current);
    return null;
  }
  const view = render(
    <StrictMode>
      <Probe on={enabled} />
    </StrictMode>,
  );
  const setEnabled = (on: boolean | undefined) =>
    view.rerender(
      <StrictMode>
        <Probe on={on} />
      </StrictMode>,
    );
  return { result, seen, setEnabled, unmount: view.unmount };
}

const advance = (ms: number) => act(async () => vi.advanceTimersByTime(ms));
/** Starts an operation without waiting for its answer. */
const begin = (operation: () => Promise<void>) =>
  act(() => {
    void operation();
  });

describe("the update schedule", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 });
  });

  it("checks once 1.5 s after checks are known to be on, then once a day, even in strict mode", async () => {
    const r = rig([() => available(), () => available(), () => available()]);
    const { setEnabled } = mount(undefined);
    await advance(5_000);
    expect(r.checks()).toBe(0);
    setEnabled(true);
    await advance(1_499);
    expect(r.checks()).toBe(0);
    await advance(1);
    expect(r.checks()).toBe(1);
    await advance(checkIntervalMs - 1_500 - 1);
    expect(r.checks()).toBe(1);
    await advance(1);
    expect(r.checks()).toBe(2);
    await advance(checkIntervalMs);
    expect(r.checks()).toBe(3);
  });

  it("turning checks off and on again schedules a new check 1.5 s later", async () => {
    const r = rig([() => available(), () => available()]);
    const { result, setEnabled } = mount(true);
    await advance(1_500);
    expect(result.current.available?.version).toBe("0.5.0");
    setEnabled(false);
    expect(result.current.status).toBe("disabled");
    expect(result.current.available).toBeNull();
    await advance(checkIntervalMs);
    expect(r.checks()).toBe(1);
    setEnabled(true);
    await advance(1_499);
    expect(r.checks()).toBe(1);
    await advance(1);
    expect(r.checks()).toBe(2);
  });

  it("an answer to a check sent before checks were turned off is dropped", async () => {
    const answer = deferred<UpdateCheckResult>();
    rig([() => answer.promise]);
    const { result, setEnabled } = mount(true);
    await advance(1_500);
    expect(result.current.status).toBe("checking");
    setEnabled(false);
    await act(async () => answer.resolve(available()));
    expect(result.current.status).toBe("disabled");
    expect(result.current.available).toBeNull();
    expect(result.current.bannerVisible).toBe(false);
  });

  it("a package-managed answer stops every later check", async () => {
    const r = rig([() => Promise.reject({ kind: "UpdateUnavailable", reason: "PackageManaged", message: "m" })]);
    const { result } = mount(true);
    await advance(1_500);
    expect(result.current.packageManaged).toBe(true);
    await advance(3 * checkIntervalMs);
    await act(() => result.current.checkNow());
    expect(r.checks()).toBe(1);
  });

  it("answers after the window went away are dropped", async () => {
    const answer = deferred<UpdateCheckResult>();
    const r = rig([() => answer.promise]);
    const { result, seen, unmount } = mount(true);
    await advance(1_500);
    const before = seen.length;
    unmount();
    await act(async () => answer.resolve(available()));
    expect(r.checks()).toBe(1);
    expect(seen.length).toBe(before);
    expect(result.current.status).toBe("checking");
  });
});

describe("checks and installs", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 1_000_000 });
  });

  it.each([
    ["a verification failure", { kind: "UpdateVerificationFailed", message: "Nothing newer." }],
    ["an ordinary failure", { kind: "Internal", message: "disk full" }],
  ])("Check now runs again after %s of the install, and finds the newer release", async (_name, refusal) => {
    const r = rig([() => available("0.5.0"), () => available("0.6.0")]);
    const { result } = mount(true);
    await advance(1_500);
    begin(() => result.current.startInstall());
    await act(async () => r.install.answer.reject(refusal));
    expect(result.current.install).toMatchObject({ kind: "failed", version: "0.5.0" });
    await act(() => result.current.checkNow());
    expect(r.checks()).toBe(2);
    expect(result.current.available?.version).toBe("0.6.0");
    expect(result.current.install).toEqual({ kind: "none" });
    expect(result.current.installable).toBe(true);
  });

  it("Check now sends nothing while a check is out or an install runs", async () => {
    const check = deferred<UpdateCheckResult>();
    const r = rig([() => available(), () => check.promise]);
    const { result } = mount(true);
    await advance(1_500);
    begin(() => result.current.checkNow());
    begin(() => result.current.checkNow());
    expect(r.checks()).toBe(2);
    await act(async () => check.resolve(available()));
    begin(() => result.current.startInstall());
    await act(() => result.current.checkNow());
    expect(r.checks()).toBe(2);
  });

  it("a check that was out when the install started keeps the install running", async () => {
    const check = deferred<UpdateCheckResult>();
    const r = rig([() => available("0.5.0"), () => check.promise]);
    const { result } = mount(true);
    await advance(1_500);
    begin(() => result.current.checkNow());
    // The banner's Install is not held back by a running check.
    begin(() => result.current.startInstall());
    expect(result.current.install.kind).toBe("running");
    await act(async () => check.resolve(available("0.6.0")));
    expect(result.current.install).toMatchObject({ kind: "running", version: "0.5.0" });
    act(() => r.install.channel!.send(0, { event: "Verified" }));
    await act(async () => r.install.answer.resolve(null));
    expect(result.current.install).toEqual({ kind: "ready", version: "0.5.0" });
  });

  it("many Progress events within 100 ms render once with the last value; Verified shows a stored value first", async () => {
    const r = rig([() => available()]);
    const { result, seen } = mount(true);
    await advance(1_500);
    begin(() => result.current.startInstall());
    const send = (i: number, event: unknown) => act(() => r.install.channel!.send(i, event));
    send(0, { event: "Started", contentLength: 1000 });
    const from = seen.length;
    for (let i = 1; i <= 20; i++) send(i, { event: "Progress", downloaded: i * 10 });
    expect(result.current.install).toMatchObject({ step: "downloading", downloaded: 0 });
    await advance(100);
    expect(result.current.install).toMatchObject({ step: "downloading", downloaded: 200 });
    send(21, { event: "Progress", downloaded: 600 });
    send(22, { event: "Verified" });
    const shown = seen.slice(from).map((u) => (u.install.kind === "running" ? `${u.install.step} ${u.install.downloaded}` : u.install.kind));
    // One update for the twenty events; the stored 600 goes in before Verified (one render for both).
    expect([...new Set(shown)]).toEqual(["downloading 200", "verified 600"]);
    await act(async () => r.install.answer.resolve(null));
    expect(result.current.install).toEqual({ kind: "ready", version: "0.5.0" });
  });

  it("a failed install drops a stored Progress", async () => {
    const r = rig([() => available()]);
    const { result } = mount(true);
    await advance(1_500);
    begin(() => result.current.startInstall());
    act(() => r.install.channel!.send(0, { event: "Progress", downloaded: 40 }));
    await act(async () => r.install.answer.reject({ kind: "Internal", message: "cut" }));
    await advance(200);
    expect(result.current.install).toMatchObject({ kind: "failed", version: "0.5.0" });
  });

  it("relaunch runs only for a ready install and keeps its failure", async () => {
    const r = rig([() => available()]);
    r.bridge = installFakeBridge({
      updates_check: () => available(),
      updates_install: () => null,
      updates_relaunch: () => Promise.reject({ kind: "Internal", message: "could not restart" }),
    });
    const { result } = mount(true);
    await advance(1_500);
    await act(() => result.current.relaunch());
    expect(r.bridge.calls.filter((c) => c.command === "updates_relaunch")).toHaveLength(0);
    await act(() => result.current.startInstall());
    await act(() => result.current.relaunch());
    expect(r.bridge.calls.filter((c) => c.command === "updates_relaunch")).toHaveLength(1);
    expect(result.current.relaunchError).toMatchObject({ message: "could not restart" });
    expect(result.current.install.kind).toBe("ready");
  });
});
