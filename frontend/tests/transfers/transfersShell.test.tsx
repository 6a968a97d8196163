// @vitest-environment happy-dom
import { createRef } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import type { CopyPaneLink } from "../../src/copy/useCopyFlowHost";
import { installFakeBridge, type FakeBridge } from "../../src/ipc/fakeBridge";
import type { TransferEvent, TransferView } from "../../src/ipc/types";
import { useTransfersShell } from "../../src/transfers/useTransfersShell";
import { removeBridge, withClient } from "../dom/support";
import { view } from "./fixtures";

afterEach(() => {
  cleanup();
  removeBridge();
});

const accounts = [{ accountContextId: "acc-1", displayName: "Work", accountId: "123456789012", region: "eu-west-1" }];
const empty = { accountContextId: null, bucket: null, prefix: "" };

function Shell() {
  const shell = useTransfersShell({
    placeOf: () => empty,
    split: false,
    accounts,
    modifier: "Ctrl",
    shortcut: { text: "Ctrl+J", keys: "Control+J" },
    link: createRef<CopyPaneLink>(),
  });
  return (
    <>
      {shell.panel}
      {shell.dialogs}
    </>
  );
}

function mount(initial: TransferView[]) {
  let reference: unknown = null;
  const bridge: FakeBridge = installFakeBridge({
    transfers_subscribe: (args) => {
      reference = args.onEvent;
      return initial;
    },
    transfers_resolve_conflict: () => null,
  });
  let index = 0;
  const send = (event: TransferEvent) => act(() => bridge.channel(reference).send(index++, event));
  const { wrapper } = withClient();
  render(<Shell />, { wrapper });
  return { bridge, send };
}
const toggle = () => screen.getByRole("button", { name: /Transfers/, expanded: undefined });
const waiting = (id: string, over: Partial<TransferView> = {}) => view(id, { state: "NeedsDecision", ...over });

describe("the transfers panel in the shell", () => {
  it("stays away while the queue is empty, and opens by itself when more need attention", async () => {
    const { send } = mount([]);
    await waitFor(() => expect(screen.queryByRole("region", { name: "Transfers" })).toBeNull());
    send({ event: "Added", transfer: view("q") });
    await waitFor(() => expect(toggle().getAttribute("aria-expanded")).toBe("false"));
    send({ event: "Added", transfer: view("f", { state: "Failed" }) });
    await waitFor(() => expect(toggle().getAttribute("aria-expanded")).toBe("true"));
    fireEvent.click(toggle());
    expect(toggle().getAttribute("aria-expanded")).toBe("false");
    // Fewer needing attention does not open it.
    send({ event: "Removed", transferId: "f" });
    await waitFor(() => expect(screen.getAllByText("1 item in progress").length).toBeGreaterThan(0));
    expect(toggle().getAttribute("aria-expanded")).toBe("false");
  });

  it("resolves one conflict with the set of its account and direction, and closes when the row moves on", async () => {
    const { bridge, send } = mount([
      waiting("u1"),
      waiting("u2"),
      waiting("d1", { direction: "Download" }),
      waiting("x1", { accountContextId: "acc-2" }),
    ]);
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Resolve\u2026" })).toHaveLength(4));
    fireEvent.click(screen.getAllByRole("button", { name: "Resolve\u2026" })[0]);
    const box = await screen.findByRole("checkbox", { name: "Apply to all 2 waiting uploads for this account" });
    fireEvent.click(box);
    fireEvent.click(screen.getByRole("radio", { name: /^Keep both/ }));
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(bridge.calls.some((c) => c.command === "transfers_resolve_conflict")).toBe(true));
    expect(bridge.calls.find((c) => c.command === "transfers_resolve_conflict")?.args.request).toEqual({
      transferId: "u1",
      decision: "Rename",
      applyToAll: true,
      transferIds: ["u1", "u2"],
      overwriteConfirmed: false,
    });
    expect(screen.queryByRole("dialog")).toBeNull();

    // The other account's upload: rows keep the store's order.
    fireEvent.click(screen.getAllByRole("button", { name: "Resolve\u2026" })[3]);
    await screen.findByRole("dialog", { name: "That object already exists" });
    send({ event: "StateChanged", transferId: "x1", state: "Queued", error: null, failedAt: null, moveRefusal: null, verification: null });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
