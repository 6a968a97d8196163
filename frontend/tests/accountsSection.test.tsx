// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { AccountsSection } from "../src/accounts/AccountsSection";
import type { AccountView } from "../src/ipc/types";

afterEach(cleanup);

const account = (over: Partial<AccountView>): AccountView =>
  ({
    accountContextId: "acct-1",
    displayName: "Fit",
    accountId: null,
    region: "us-east-1",
    source: "AccessKey",
    status: "Connected",
    credentialsExpireAt: null,
    plaintextOnDisk: false,
    sessionOnly: false,
    ...over,
  }) as AccountView;

function renderSection(accounts: AccountView[], selectedId: string | null) {
  const noop = vi.fn();
  render(<AccountsSection accounts={accounts} selectedId={selectedId} onSelect={noop} onAdd={noop} onReconnect={noop} onRemove={noop} now={0} />);
}

describe("AccountsSection", () => {
  it("says an unconfirmed account ID once, on the selected account's card, in words that fit its state", () => {
    const cases: [Partial<AccountView>, string | null, string | null][] = [
      [{}, "acct-1", "Account ID not confirmed."],
      [{ status: "Disconnected" }, "acct-1", "Account ID not confirmed yet."],
      [{}, null, null],
      [{ accountId: "111122223333" }, "acct-1", null],
    ];
    for (const [over, selected, note] of cases) {
      renderSection([account(over)], selected);
      expect(screen.queryByTestId("account-id-note")?.textContent ?? null).toBe(note);
      expect(document.body.textContent).not.toMatch(/not yet confirmed/);
      cleanup();
    }
  });

  it("keeps the account ID and the region each whole on the card's line", () => {
    renderSection([account({ accountId: "111122223333" }), account({ accountContextId: "acct-2" })], null);
    const lines = [...document.querySelectorAll(".account__line")].filter((l) => l.textContent?.includes("us-east-1"));
    expect(lines.map((l) => [...l.querySelectorAll(":scope > span")].map((s) => s.textContent))).toEqual([["111122223333", "us-east-1"], ["us-east-1"]]);
    expect(lines.map((l) => l.textContent)).toEqual(["111122223333 · us-east-1", "us-east-1"]);
  });
});
