// @vitest-environment happy-dom
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { AddAccountDialog } from "../../src/accounts/AddAccountDialog";
import { installFakeBridge, type FakeHandler } from "../../src/ipc/fakeBridge";
import type { AccountView, SsoRole, SsoStartResponse } from "../../src/ipc/types";
import { account } from "../sync/fixtures";
import { deferred, removeBridge, withClient } from "./support";

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
});
afterEach(() => {
  cleanup();
  removeBridge();
  vi.useRealTimers();
});

const started = (over: Partial<SsoStartResponse> = {}): SsoStartResponse => ({
  ssoFlowId: "sso-1",
  flow: "AuthorizationCode",
  verificationUri: "https://oidc.example/authorize",
  userCode: null,
  expiresAt: 1_600_000,
  pollIntervalSecs: 1,
  ...over,
});

const role = (accountId: string, roleName: string, accountName: string | null = "Dev"): SsoRole => ({ accountId, accountName, roleName });

const accountOf = (request: Record<string, unknown>): AccountView => ({
  ...account(`acct-${String(request.roleName)}`, String(request.displayName)),
  source: "Sso",
  accountId: String(request.accountId),
});

function openPanel(handlers: Record<string, FakeHandler>) {
  const bridge = installFakeBridge({ sso_cancel: () => null, ...handlers });
  const onAdded = vi.fn();
  const onClose = vi.fn();
  const { wrapper } = withClient();
  // Strict mode mounts the panel twice: neither its polling nor its flow may be doubled or dropped.
  const utils = render(
    <StrictMode>
      <AddAccountDialog accounts={[]} initialTab="Sso" onAdded={onAdded} onClose={onClose} />
    </StrictMode>,
    { wrapper },
  );
  return { bridge, onAdded, onClose, ...utils };
}

const settle = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const sent = (bridge: ReturnType<typeof installFakeBridge>, command: string) =>
  bridge.calls.filter((c) => c.command === command).map((c) => c.args.request);

async function signIn(bridge: ReturnType<typeof installFakeBridge>, start = "Continue in browser") {
  type("Start URL", " https://corp.awsapps.com/start ");
  type("Identity Center region", " us-east-1 ");
  fireEvent.click(button(start));
  await settle();
  expect(sent(bridge, "sso_start")).toHaveLength(1);
}

describe("SsoPanel", () => {
  it("keeps both start buttons disabled until both fields hold more than spaces, and sends them trimmed", async () => {
    const { bridge } = openPanel({ sso_start: () => started({ flow: "DeviceCode", userCode: "ABCD-EFGH" }), sso_poll: () => new Promise(() => {}) });
    const starts = () => [button("Continue in browser").disabled, button("Use a code instead").disabled];
    expect(starts()).toEqual([true, true]);
    type("Start URL", "https://corp.awsapps.com/start");
    type("Identity Center region", "   ");
    expect(starts()).toEqual([true, true]);
    type("Identity Center region", " us-east-1 ");
    expect(starts()).toEqual([false, false]);
    fireEvent.click(button("Use a code instead"));
    await settle();
    expect(sent(bridge, "sso_start")).toEqual([{ startUrl: "https://corp.awsapps.com/start", ssoRegion: "us-east-1", mode: "deviceCode" }]);
    expect(screen.getByTestId("sso-user-code").textContent).toBe("ABCD-EFGH");
    expect(document.activeElement).toBe(screen.getByRole("group", { name: "Waiting for you to approve the sign-in" }));
  });

  it("is outside the Add account form, so nothing in it can submit that form", () => {
    openPanel({});
    expect(screen.getByLabelText("Start URL").closest("form")).toBeNull();
    expect(screen.getByLabelText("Display name").closest("form")).not.toBeNull();
    expect(screen.getByLabelText("Region (optional)").closest("form")).not.toBeNull();
  });

  it("disables the start buttons while the core starts, and cancels a start answered after the dialog closed", async () => {
    const answer = deferred<SsoStartResponse>();
    const { bridge, unmount } = openPanel({ sso_start: () => answer.promise });
    type("Start URL", "https://corp.awsapps.com/start");
    type("Identity Center region", "us-east-1");
    fireEvent.click(button("Continue in browser"));
    expect([button("Continue in browser").disabled, button("Use a code instead").disabled]).toEqual([true, true]);
    fireEvent.click(button("Continue in browser"));
    expect(sent(bridge, "sso_start")).toHaveLength(1);
    unmount();
    expect(sent(bridge, "sso_cancel")).toEqual([]);
    await act(async () => answer.resolve(started({ ssoFlowId: "sso-late" })));
    await settle();
    expect(sent(bridge, "sso_cancel")).toEqual([{ ssoFlowId: "sso-late" }]);
    await settle(5000);
    expect(sent(bridge, "sso_poll")).toEqual([]);
  });

  it("a refused start shows the error and stays on the form", async () => {
    const { bridge } = openPanel({
      sso_start: () => Promise.reject({ kind: "InvalidInput", field: "startUrl", message: "That is not an access portal URL." }),
    });
    await signIn(bridge);
    expect(screen.getByText("That value will not work")).toBeTruthy();
    expect(screen.getByRole("group", { name: "Identity Center sign-in" })).toBeTruthy();
    expect(button("Continue in browser").disabled).toBe(false);
  });

  it.each([
    [0, 1000],
    [1, 1000],
    [5, 5000],
  ])("with a poll interval of %i s polls every %i ms, the next only after the last answer", async (interval, every) => {
    const answers: ReturnType<typeof deferred<unknown>>[] = [];
    const { bridge } = openPanel({
      sso_start: () => started({ pollIntervalSecs: interval }),
      sso_poll: () => {
        answers.push(deferred());
        return answers[answers.length - 1].promise;
      },
    });
    await signIn(bridge);
    await settle(every - 1);
    expect(sent(bridge, "sso_poll")).toEqual([]);
    await settle(1);
    expect(sent(bridge, "sso_poll")).toEqual([{ ssoFlowId: "sso-1" }]);
    // An answer the core is slow with holds the next poll back.
    await settle(every * 3);
    expect(sent(bridge, "sso_poll")).toHaveLength(1);
    await act(async () => answers[0].resolve({ state: "Pending" }));
    await settle(every - 1);
    expect(sent(bridge, "sso_poll")).toHaveLength(1);
    await settle(1);
    expect(sent(bridge, "sso_poll")).toHaveLength(2);
  });

  it("a completed sign-in lists each role key once, in the core's order, and moves the focus to the roles", async () => {
    const roles = [role("111122223333", "Admin"), role("444455556666", "Deploy", null), role("111122223333", "Admin"), role("111122223333", "ReadOnly")];
    const { bridge } = openPanel({ sso_start: () => started(), sso_poll: () => ({ state: "Complete", roles }) });
    await signIn(bridge);
    await settle(1000);
    const group = screen.getByRole("group", { name: "Roles to add" });
    expect(document.activeElement).toBe(group);
    expect(screen.getAllByRole("checkbox").map((c) => c.parentElement?.textContent)).toEqual([
      "Dev · 111122223333 · Admin",
      "444455556666 · 444455556666 · Deploy",
      "Dev · 111122223333 · ReadOnly",
    ]);
    expect(button("Add 0 accounts").disabled).toBe(true);
    await settle(5000);
    expect(sent(bridge, "sso_poll")).toHaveLength(1);
    expect(sent(bridge, "sso_cancel")).toEqual([]);
  });

  it("an empty role list says so and offers nothing to add", async () => {
    const { bridge } = openPanel({ sso_start: () => started(), sso_poll: () => ({ state: "Complete", roles: [] }) });
    await signIn(bridge);
    await settle(1000);
    expect(screen.getByText("No AWS account roles are assigned to you through this sign-in.")).toBeTruthy();
    expect(screen.queryAllByRole("checkbox")).toEqual([]);
    expect(button("Add 0 accounts").disabled).toBe(true);
  });

  it("a refused poll returns to the form with the error, polls no more and leaves nothing to cancel", async () => {
    const { bridge, unmount } = openPanel({
      sso_start: () => started(),
      sso_poll: () => Promise.reject({ kind: "ExpiredToken", message: "The sign-in took too long. Start again." }),
    });
    await signIn(bridge);
    await settle(1000);
    expect(screen.getByRole("group", { name: "Identity Center sign-in" })).toBe(document.activeElement);
    expect(screen.getByText("The sign-in took too long. Start again.", { exact: false })).toBeTruthy();
    await settle(5000);
    expect(sent(bridge, "sso_poll")).toHaveLength(1);
    unmount();
    expect(sent(bridge, "sso_cancel")).toEqual([]);
  });

  it("Start over cancels the flow, returns to the form and ignores the answer of a poll still out", async () => {
    const poll = deferred<unknown>();
    const { bridge } = openPanel({
      sso_start: () => started(),
      sso_poll: () => poll.promise,
      sso_cancel: () => Promise.reject({ kind: "InvalidInput", message: "That sign-in is no longer in progress. Start again." }),
    });
    await signIn(bridge);
    await settle(1000);
    fireEvent.click(button("Start over"));
    await settle();
    expect(sent(bridge, "sso_cancel")).toEqual([{ ssoFlowId: "sso-1" }]);
    await act(async () => poll.resolve({ state: "Complete", roles: [role("111122223333", "Admin")] }));
    await settle(3000);
    expect(screen.getByRole("group", { name: "Identity Center sign-in" })).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(sent(bridge, "sso_poll")).toHaveLength(1);
    // The fields kept what was typed; a new start is possible at once.
    expect(button("Continue in browser").disabled).toBe(false);
  });

  it.each([
    ["closing the dialog", "Cancel"],
    ["choosing another tab", "Environment"],
  ])("%s while the sign-in waits cancels the flow in the core and stops polling", async (_, how) => {
    const { bridge, onClose, unmount } = openPanel({ sso_start: () => started(), sso_poll: () => ({ state: "Pending" }) });
    await signIn(bridge);
    await settle(2000);
    expect(sent(bridge, "sso_poll")).toHaveLength(2);
    if (how === "Cancel") {
      fireEvent.click(button("Cancel"));
      expect(onClose).toHaveBeenCalled();
      unmount();
    } else {
      fireEvent.click(screen.getByRole("tab", { name: "Environment" }));
    }
    expect(sent(bridge, "sso_cancel")).toEqual([{ ssoFlowId: "sso-1" }]);
    await settle(5000);
    expect(sent(bridge, "sso_poll")).toHaveLength(2);
  });

  it("adds the chosen roles in order with the Region field; a refusal keeps the rest chosen", async () => {
    const roles = [role("111122223333", "Admin"), role("444455556666", "Deploy", null), role("777788889999", "Audit")];
    let refuseAudit = true;
    const { bridge, onAdded, onClose } = openPanel({
      sso_start: () => started(),
      sso_poll: () => ({ state: "Complete", roles }),
      accounts_add: (args) => {
        const request = args.request as Record<string, unknown>;
        if (request.roleName === "Audit" && refuseAudit) throw { kind: "AccessDenied", message: "Not allowed." };
        return accountOf(request);
      },
    });
    type("Region (optional)", " eu-central-1 ");
    await signIn(bridge);
    await settle(1000);
    for (const box of screen.getAllByRole("checkbox")) fireEvent.click(box);
    fireEvent.click(button("Add 3 accounts"));
    await settle();
    const common = { source: "Sso", startUrl: "https://corp.awsapps.com/start", ssoRegion: "us-east-1", region: "eu-central-1" };
    expect(sent(bridge, "accounts_add")).toEqual([
      { ...common, displayName: "Dev · Admin", accountId: "111122223333", roleName: "Admin" },
      { ...common, displayName: "444455556666 · Deploy", accountId: "444455556666", roleName: "Deploy" },
      { ...common, displayName: "Dev · Audit", accountId: "777788889999", roleName: "Audit" },
    ]);
    expect(onAdded.mock.calls.map(([v]) => (v as AccountView).accountContextId)).toEqual(["acct-Admin", "acct-Deploy"]);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("alert")).toBeTruthy();
    const boxes = screen.getAllByRole("checkbox") as HTMLInputElement[];
    expect(boxes.map((b) => [b.parentElement?.textContent, b.checked, b.disabled])).toEqual([
      ["Dev · 111122223333 · Admin · added", true, true],
      ["444455556666 · 444455556666 · Deploy · added", true, true],
      ["Dev · 777788889999 · Audit", true, false],
    ]);
    // Tried again, only the refused role goes; this time it is accepted and the dialog closes.
    bridge.calls.length = 0;
    refuseAudit = false;
    fireEvent.click(button("Add 1 account"));
    await settle();
    expect(sent(bridge, "accounts_add").map((r) => (r as { roleName: string }).roleName)).toEqual(["Audit"]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("the first refused role stops the adding; the ones after it are not sent and stay chosen", async () => {
    const roles = [role("111122223333", "Admin"), role("111122223333", "Deploy"), role("111122223333", "Audit")];
    const { bridge } = openPanel({
      sso_start: () => started(),
      sso_poll: () => ({ state: "Complete", roles }),
      accounts_add: (args) => {
        const request = args.request as Record<string, unknown>;
        if (request.roleName === "Deploy") throw { kind: "AccessDenied", message: "Not allowed." };
        return accountOf(request);
      },
    });
    await signIn(bridge);
    await settle(1000);
    for (const box of screen.getAllByRole("checkbox")) fireEvent.click(box);
    fireEvent.click(button("Add 3 accounts"));
    await settle();
    expect(sent(bridge, "accounts_add").map((r) => (r as { roleName: string }).roleName)).toEqual(["Admin", "Deploy"]);
    expect(button("Add 2 accounts").disabled).toBe(false);
  });

  it("closes the dialog once every chosen role is added; nothing closes it while they are", async () => {
    const answer = deferred<AccountView>();
    const { bridge, onClose } = openPanel({
      sso_start: () => started(),
      sso_poll: () => ({ state: "Complete", roles: [role("111122223333", "Admin")] }),
      accounts_add: () => answer.promise,
    });
    await signIn(bridge);
    await settle(1000);
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(button("Add 1 account"));
    await settle();
    expect(button("Adding…").disabled).toBe(true);
    expect((screen.getByRole("checkbox") as HTMLInputElement).disabled).toBe(true);
    expect(button("Cancel").disabled).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => answer.resolve(accountOf({ roleName: "Admin", displayName: "Dev · Admin", accountId: "111122223333" })));
    await settle();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["AuthorizationCode", null, "to continue.", false,
      "Your browser should now be asking you to approve this sign-in. Approve it there, then come back to this window."],
    ["DeviceCode", null, "and enter the code.", false,
      "Your browser should now be asking you to approve this sign-in, but Quorvane did not receive a code to compare. Cancel and try again if the browser is showing one."],
    ["DeviceCode", "WXYZ-1234", "and enter the code.", true,
      "Your browser should now be asking you to confirm this code. Check it matches before you approve:"],
  ] as const)("a %s flow with code %s says how to continue", async (flow, userCode, ending, showsCode, approval) => {
    const { bridge } = openPanel({ sso_start: () => started({ flow, userCode }), sso_poll: () => new Promise(() => {}) });
    await signIn(bridge);
    const group = screen.getByRole("group", { name: "Waiting for you to approve the sign-in" });
    expect(group.querySelector("p")?.textContent).toBe(approval);
    expect(group.textContent).toContain(`If the browser did not open, go to https://oidc.example/authorize ${ending} This request expires at `);
    expect(screen.queryByTestId("sso-user-code") !== null).toBe(showsCode);
    expect(screen.getByRole("status").textContent).toBe("Waiting for you to approve the sign-in…");
  });
});
