// The window's one update state: the daily check, the install with its coalesced progress, and
// the relaunch.
import { useCallback, useEffect, useRef, useState } from "react";
import * as ipc from "../ipc/commands";
import { toCoreError } from "../ipc/errors";
import {
  initialUpdateState,
  isBannerVisible,
  isInstallable,
  mayInstall,
  reduceUpdates,
  type UpdateAction,
  type UpdateState,
} from "./updateState";

export const firstCheckDelayMs = 1_500;
export const checkIntervalMs = 86_400_000;
export const progressIntervalMs = 100;

export interface Updates extends UpdateState {
  checking: boolean;
  packageManaged: boolean;
  installable: boolean;
  bannerVisible: boolean;
  checkNow(): Promise<void>;
  startInstall(): Promise<void>;
  relaunch(): Promise<void>;
  dismiss(): void;
}

export function useUpdates(updateCheckEnabled: boolean | undefined): Updates {
  const [state, setState] = useState<UpdateState>(initialUpdateState);
  // The guards read the state as it is now, not as last rendered: two calls in one turn start one check.
  const current = useRef(initialUpdateState);
  const enabled = useRef(updateCheckEnabled);
  enabled.current = updateCheckEnabled;
  const live = useRef(false);
  // Bumped when checks are turned off: an answer to a check sent before then is dropped.
  const generation = useRef(0);

  const apply = useCallback((action: UpdateAction) => {
    if (!live.current) return;
    const next = reduceUpdates(current.current, action);
    if (next === current.current) return;
    current.current = next;
    setState(next);
  }, []);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const checkNow = useCallback(async () => {
    const s = current.current;
    if (enabled.current !== true || s.status === "checking" || s.status === "packageManaged") return;
    // A failed install no longer blocks checks: a newer release may have replaced the one refused.
    if (s.install.kind !== "none" && s.install.kind !== "failed") return;
    apply({ type: "checkStarted" });
    const sent = generation.current;
    try {
      const result = await ipc.updatesCheck();
      if (sent === generation.current) apply({ type: "checkResult", result, at: Date.now() });
    } catch (err) {
      if (sent === generation.current) apply({ type: "checkFailed", error: toCoreError(err), at: Date.now() });
    }
  }, [apply]);

  const packageManaged = state.status === "packageManaged";
  useEffect(() => {
    if (updateCheckEnabled === undefined) return;
    if (updateCheckEnabled === false) {
      generation.current++;
      apply({ type: "checksDisabled" });
      return;
    }
    if (packageManaged) return;
    let first: ReturnType<typeof setTimeout> | undefined;
    let daily: ReturnType<typeof setInterval> | undefined;
    // Started a turn late, so a mount that is undone at once (React's strict mode) schedules nothing.
    const start = setTimeout(() => {
      first = setTimeout(() => void checkNow(), firstCheckDelayMs);
      daily = setInterval(() => void checkNow(), checkIntervalMs);
    }, 0);
    return () => {
      clearTimeout(start);
      clearTimeout(first);
      clearInterval(daily);
    };
  }, [updateCheckEnabled, packageManaged, apply, checkNow]);

  const startInstall = useCallback(async () => {
    const s = current.current;
    if (!s.available || !mayInstall(s.install)) return;
    const version = s.available.version;
    apply({ type: "installStarted" });
    let stored: number | null = null;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const flush = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      if (stored === null) return;
      const downloaded = stored;
      stored = null;
      apply({ type: "installEvent", event: { event: "Progress", downloaded } });
    };
    try {
      await ipc.updatesInstall({ version }, (event) => {
        if (event.event === "Progress") {
          stored = event.downloaded;
          if (timer === null) timer = setTimeout(flush, progressIntervalMs);
          return;
        }
        flush();
        apply({ type: "installEvent", event });
      });
      flush();
      apply({ type: "installDone" });
    } catch (err) {
      if (timer !== null) clearTimeout(timer);
      stored = null;
      apply({ type: "installFailed", version, error: toCoreError(err) });
    }
  }, [apply]);

  const relaunch = useCallback(async () => {
    if (current.current.install.kind !== "ready") return;
    try {
      await ipc.updatesRelaunch();
    } catch (err) {
      apply({ type: "relaunchFailed", error: toCoreError(err) });
    }
  }, [apply]);

  const dismiss = useCallback(() => apply({ type: "dismiss" }), [apply]);

  return {
    ...state,
    checking: state.status === "checking",
    packageManaged,
    installable: isInstallable(state),
    bannerVisible: isBannerVisible(state),
    checkNow,
    startInstall,
    relaunch,
    dismiss,
  };
}
