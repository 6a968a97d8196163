// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, renderHook } from "@testing-library/react";
import { installFakeBridge } from "../../src/ipc/fakeBridge";
import type { CoreError } from "../../src/ipc/errors";
import type { Panes } from "../../src/shell/usePanes";
import { useShellAccounts } from "../../src/shell/useShellAccounts";
import { emptyPlace } from "../../src/shell/workspace";
import { removeBridge, withClient } from "./support";

afterEach(() => {
  cleanup();
  removeBridge();
});

const mfa: CoreError = { kind: "MfaRequired", message: "code", accountContextId: "acc-1", mfaSerial: "arn:mfa" };
const network: CoreError = { kind: "Network", message: "unreachable" };

describe("connecting an account from the shell", () => {
  it.each([
    ["the sync view, MFA, no pane", mfa, false, true, { dialog: true, answer: null, fault: false }],
    ["the sync view, a failure, no pane", network, false, true, { dialog: false, answer: network, fault: false }],
    ["the sync view, a failure a pane shows", network, true, true, { dialog: false, answer: network, fault: true }],
    ["a pane, MFA", mfa, true, false, { dialog: true, answer: undefined, fault: false }],
    ["elsewhere, MFA, no pane", mfa, false, false, { dialog: false, answer: undefined, fault: false }],
    ["elsewhere, a failure, no pane", network, false, false, { dialog: false, answer: undefined, fault: false }],
  ])("from %s", async (_name, failure, shown, fromView, expected) => {
    installFakeBridge({
      accounts_connect: () => Promise.reject(failure),
      accounts_list: () => [],
    });
    const openDialog = vi.fn();
    const panes = { current: { showing: () => (shown ? ["a"] : []), place: () => emptyPlace, byId: { a: { reload: vi.fn() } } } as unknown as Panes };
    const { result } = renderHook(
      () => useShellAccounts({ accounts: [], refetchAccounts: vi.fn(), panes, activeId: "a", openDialog, setWindowFailure: vi.fn() }),
      { wrapper: withClient().wrapper },
    );
    let answer: CoreError | null | undefined;
    await act(async () => {
      if (fromView) answer = await result.current.connectForView("acc-1");
      else {
        result.current.reconnect("acc-1");
        await new Promise((r) => setTimeout(r, 0));
      }
    });
    expect(openDialog.mock.calls.length > 0).toBe(expected.dialog);
    if (expected.dialog) expect(openDialog).toHaveBeenCalledWith({ kind: "mfa", accountContextId: "acc-1", mfaSerial: "arn:mfa" });
    expect(answer).toEqual(expected.answer);
    expect(result.current.connectFaults.has("acc-1")).toBe(expected.fault);
  });
});
