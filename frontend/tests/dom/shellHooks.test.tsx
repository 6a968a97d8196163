// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { onlineManager, useMutation, useQuery } from "@tanstack/react-query";
import { useConnectAccount } from "../../src/accounts/useAccountCommands";
import { installFakeBridge } from "../../src/ipc/fakeBridge";
import { createQueryClient, listenForWindowFocus, queryKeys } from "../../src/ipc/queries";
import { mountApp } from "../../src/Root";
import { LegalLinks } from "../../src/settings/LegalLinks";
import { useSplitView } from "../../src/shell/useSplitView";
import { deferred, removeBridge, withClient } from "./support";

afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

describe("useSplitView", () => {
  beforeEach(() => {
    window.innerWidth = 1400;
  });

  function splitHook(persist = vi.fn(async (next: { on: boolean; ratio: number }) => next)) {
    const onToggled = vi.fn();
    const hook = renderHook(
      ({ stored }: { stored: { on: boolean; ratio: number } | undefined }) =>
        useSplitView({ stored, onPersist: persist, onToggled, onFocusPane: () => {} }),
      { initialProps: { stored: undefined as { on: boolean; ratio: number } | undefined } },
    );
    return { ...hook, persist, onToggled };
  }

  it("saves the divider once, 400 ms after the last move, with the last ratio", async () => {
    vi.useFakeTimers();
    const { result, persist } = splitHook();
    act(() => result.current.setRatio(0.3));
    act(() => vi.advanceTimersByTime(300));
    act(() => result.current.setRatio(0.35));
    act(() => vi.advanceTimersByTime(399));
    expect(persist).not.toHaveBeenCalled();
    act(() => result.current.setRatio(0.9));
    expect(result.current.ratio).toBe(0.8);
    await act(async () => vi.advanceTimersByTime(400));
    expect(persist).toHaveBeenCalledTimes(1);
    expect(persist).toHaveBeenCalledWith({ on: false, ratio: 0.8 });
  });

  it("restores the stored choice once, and a toggle saves at once", async () => {
    const { result, rerender, persist, onToggled } = splitHook();
    rerender({ stored: { on: true, ratio: 0.95 } });
    expect(result.current.on).toBe(true);
    expect(result.current.ratio).toBe(0.8);
    await act(async () => result.current.toggle());
    expect(persist).toHaveBeenCalledWith({ on: false, ratio: 0.8 });
    expect(onToggled).toHaveBeenCalledWith(false);
    rerender({ stored: { on: true, ratio: 0.4 } });
    expect(result.current.on).toBe(false);
  });

  it("is off and refuses to toggle in a window narrower than 1100 pixels, and comes back when it widens", async () => {
    const { result, rerender, persist } = splitHook();
    rerender({ stored: { on: true, ratio: 0.5 } });
    act(() => {
      window.innerWidth = 1099;
      window.dispatchEvent(new Event("resize"));
    });
    expect(result.current).toMatchObject({ on: false, wanted: true, fits: false });
    await act(async () => result.current.toggle());
    expect(persist).not.toHaveBeenCalled();
    act(() => {
      window.innerWidth = 1100;
      window.dispatchEvent(new Event("resize"));
    });
    expect(result.current.on).toBe(true);
  });

  it("ignores the answer of an older save", async () => {
    const first = deferred<{ on: boolean; ratio: number }>();
    const second = deferred<{ on: boolean; ratio: number }>();
    const answers = [first, second];
    const persist = vi.fn(() => answers.shift()!.promise);
    const { result } = splitHook(persist);
    await act(async () => result.current.toggle());
    await act(async () => result.current.toggle());
    await act(async () => second.resolve({ on: false, ratio: 0.5 }));
    await act(async () => first.resolve({ on: true, ratio: 0.7 }));
    expect(result.current).toMatchObject({ wanted: false, ratio: 0.5 });
  });
});

describe("useConnectAccount", () => {
  it("keeps an account pending until both of two connects end, and marks the list stale", async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    const queue = [...answers];
    installFakeBridge({ accounts_connect: () => queue.shift()!.promise });
    const { wrapper, client } = withClient();
    client.setQueryData(queryKeys.accounts(), []);
    const { result } = renderHook(() => useConnectAccount(), { wrapper });
    const failed = vi.fn();
    act(() => result.current.run("acct-1"));
    act(() => result.current.run("acct-1", { onError: failed }));
    expect([...result.current.pending]).toEqual(["acct-1"]);
    await act(async () => answers[0].resolve({ accountContextId: "acct-1" }));
    expect([...result.current.pending]).toEqual(["acct-1"]);
    await act(async () => answers[1].reject("Command refused"));
    expect([...result.current.pending]).toEqual([]);
    expect(failed).toHaveBeenCalledWith({ kind: "Internal", message: "Command refused" });
    expect(client.getQueryState(queryKeys.accounts())?.isInvalidated).toBe(true);
  });
});

describe("the request cache", () => {
  it("calls the core although the web view believes it is offline", async () => {
    onlineManager.setOnline(false);
    try {
      const { wrapper } = withClient();
      const { result } = renderHook(
        () => ({
          query: useQuery({ queryKey: ["settings"], queryFn: () => Promise.resolve(1) }),
          mutation: useMutation({ mutationFn: () => Promise.resolve(2) }),
        }),
        { wrapper },
      );
      await waitFor(() => expect(result.current.query.data).toBe(1));
      await act(async () => expect(await result.current.mutation.mutateAsync()).toBe(2));
    } finally {
      onlineManager.setOnline(true);
    }
  });

  it("reads a stale query again when the window regains focus", async () => {
    const stop = listenForWindowFocus(window);
    let reads = 0;
    const client = createQueryClient();
    const { wrapper } = withClient(client);
    renderHook(() => useQuery({ queryKey: ["accounts"], queryFn: async () => ++reads, staleTime: 0 }), { wrapper });
    await waitFor(() => expect(reads).toBe(1));
    act(() => {
      window.dispatchEvent(new Event("blur"));
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(reads).toBe(2));
    stop();
  });
});

describe("the page start", () => {
  it("throws on a page without #root instead of leaving it blank", () => {
    const doc = document.implementation.createHTMLDocument("empty");
    expect(() => mountApp(doc)).toThrow("#root missing");
  });
});

const appInfo = { appVersion: "0.4.1", ipcContractVersion: "1.25.0", os: "linux", arch: "x86_64", trayAvailable: true };

describe("LegalLinks", () => {
  it("two quick presses send one command, and a failure shows the page's address from app_info", async () => {
    const answer = deferred<unknown>();
    const bridge = installFakeBridge({
      app_open_licence_terms: () => answer.promise,
      app_info: () => ({ ...appInfo, licenceTermsAddress: "https://site.test/terms", privacyNoticeAddress: "https://site.test/p" }),
    });
    render(<LegalLinks testId="links" />, { wrapper: withClient().wrapper });
    const button = screen.getByRole("button", { name: "Licence terms" });
    fireEvent.click(button);
    fireEvent.click(button);
    await act(async () => answer.reject({ kind: "BrowserUnavailable", message: "No browser." }));
    expect(bridge.calls.filter((c) => c.command === "app_open_licence_terms")).toHaveLength(1);
    const fallback = await screen.findByTestId("legal-fallback-licenceTerms");
    await waitFor(() => expect(fallback.textContent).toContain("https://site.test/terms"));
    expect(screen.queryByTestId("legal-fallback-privacyNotice")).toBeNull();
    expect(fallback.textContent).toContain("Licence terms: Quorvane could not open a web browser on this computer.");
  });
});
