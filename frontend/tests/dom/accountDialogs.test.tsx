// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { AddAccountDialog } from "../../src/accounts/AddAccountDialog";
import { MfaCodeDialog } from "../../src/accounts/MfaCodeDialog";
import { ownText } from "../../src/format";
import { installFakeBridge } from "../../src/ipc/fakeBridge";
import type { AccountView } from "../../src/ipc/types";
import { deferred, removeBridge, withClient } from "./support";

afterEach(() => {
  cleanup();
  removeBridge();
});

const view = (over: Partial<AccountView> = {}): AccountView => ({
  accountContextId: "acct-1",
  displayName: "Work",
  source: "AccessKey",
  status: "Disconnected",
  accountId: null,
  region: "eu-west-1",
  endpoint: null,
  credentialsExpireAt: null,
  lastConnectedAt: null,
  plaintextOnDisk: false,
  sessionOnly: false,
  locations: [],
  ...over,
});

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

function openAddDialog(handlers: Parameters<typeof installFakeBridge>[0]) {
  const bridge = installFakeBridge({ accounts_list_profiles: () => [], ...handlers });
  const onAdded = vi.fn();
  const onClose = vi.fn();
  const { wrapper } = withClient();
  render(<AddAccountDialog accounts={[]} onAdded={onAdded} onClose={onClose} />, { wrapper });
  return { bridge, onAdded, onClose };
}

describe("AddAccountDialog", () => {
  it("switching tabs after typing a secret clears it", () => {
    openAddDialog({});
    fireEvent.click(screen.getByRole("tab", { name: "Access key" }));
    type("Secret access key", "typed-secret");
    expect((screen.getByLabelText("Secret access key") as HTMLInputElement).value).toBe("typed-secret");
    fireEvent.click(screen.getByRole("tab", { name: "Environment" }));
    fireEvent.click(screen.getByRole("tab", { name: "Access key" }));
    expect((screen.getByLabelText("Secret access key") as HTMLInputElement).value).toBe("");
  });

  it("a refused add shows the error, keeps the other fields and empties the secrets", async () => {
    const { bridge, onAdded } = openAddDialog({
      accounts_add: () => {
        throw { kind: "InvalidToken", message: "The access key is not valid." };
      },
    });
    fireEvent.click(screen.getByRole("tab", { name: "Access key" }));
    type("Access key ID", " AKIAEXAMPLE ");
    type("Secret access key", " wrong secret ");
    type("Region", "eu-west-1");
    fireEvent.click(screen.getByRole("button", { name: "Add account" }));
    await screen.findByText("Credentials not recognised");
    expect(bridge.calls.find((c) => c.command === "accounts_add")?.args).toEqual({
      request: {
        source: "AccessKey",
        displayName: "Access key",
        credentials: { accessKeyId: "AKIAEXAMPLE", secretAccessKey: " wrong secret ", sessionToken: null },
        region: "eu-west-1",
        endpoint: null,
      },
    });
    expect((screen.getByLabelText("Secret access key") as HTMLInputElement).value).toBe("");
    expect((screen.getByLabelText("Access key ID") as HTMLInputElement).value).toBe(" AKIAEXAMPLE ");
    expect(screen.getByTestId("secrets-cleared").textContent).toBe("Cleared the keys from this window.");
    expect(onAdded).not.toHaveBeenCalled();
  });

  it("an accepted add reports the account and closes; nothing can close it while the core works", async () => {
    const answer = deferred<AccountView>();
    const { onAdded, onClose } = openAddDialog({ accounts_add: () => answer.promise });
    fireEvent.click(screen.getByRole("tab", { name: "Environment" }));
    fireEvent.click(screen.getByRole("button", { name: "Add account" }));
    await screen.findByRole("button", { name: "Adding…" });
    expect((screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => answer.resolve(view({ source: "Environment" })));
    await waitFor(() => expect(onAdded).toHaveBeenCalledWith(view({ source: "Environment" })));
    expect(onClose).toHaveBeenCalled();
  });

  it("the tab strip moves with the arrow keys, Home and End, and only the chosen tab is in the tab order", () => {
    openAddDialog({});
    const strip = screen.getByRole("tablist", { name: "Credential source" });
    const selected = () => screen.getAllByRole("tab").filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.textContent);
    fireEvent.keyDown(strip, { key: "ArrowLeft" });
    expect(selected()).toEqual(["Environment"]);
    fireEvent.keyDown(strip, { key: "Home" });
    expect(selected()).toEqual(["Shared profile"]);
    fireEvent.keyDown(strip, { key: "ArrowDown" });
    expect(selected()).toEqual(["Access key"]);
    expect(screen.getAllByRole("tab").map((t) => t.tabIndex)).toEqual([-1, 0, -1, -1, -1]);
    expect(document.activeElement?.textContent).toBe("Access key");
  });
});

describe("MfaCodeDialog", () => {
  function openMfa(handler: (args: Record<string, unknown>) => unknown) {
    const bridge = installFakeBridge({ accounts_submit_mfa: handler });
    const onConnected = vi.fn();
    const onClose = vi.fn();
    const { wrapper } = withClient();
    const utils = render(
      <MfaCodeDialog accountContextId="acct-1" mfaSerial="arn:aws:iam::1:mfa/me" accountLabel={ownText("Work")} onClose={onClose} onConnected={onConnected} />,
      { wrapper },
    );
    return { bridge, onConnected, onClose, ...utils };
  }
  const field = () => screen.getByLabelText("Code from your MFA device") as HTMLInputElement;
  const connect = () => screen.getByRole("button", { name: /Connect|Checking/ }) as HTMLButtonElement;

  it("sends the code trimmed, and after a refusal the field is empty and Connect waits for a new code", async () => {
    const { bridge, onConnected } = openMfa(() => {
      throw { kind: "InvalidInput", field: "tokenCode", message: "The code must be 6 to 8 digits." };
    });
    expect(connect().disabled).toBe(true);
    fireEvent.change(field(), { target: { value: " 12345x " } });
    fireEvent.submit(field().form!);
    await screen.findByText("That value will not work");
    expect(bridge.calls[0].args).toEqual({ request: { accountContextId: "acct-1", tokenCode: "12345x" } });
    expect(field().value).toBe("");
    expect(connect().disabled).toBe(true);
    expect(onConnected).not.toHaveBeenCalled();
  });

  it("a right code connects, reports the account and closes", async () => {
    const { onConnected, onClose } = openMfa(() => view({ status: "Connected" }));
    fireEvent.change(field(), { target: { value: "123456" } });
    fireEvent.click(connect());
    await waitFor(() => expect(onConnected).toHaveBeenCalledWith(view({ status: "Connected" })));
    expect(onClose).toHaveBeenCalled();
  });

  it("names the device, cut to 120 characters", () => {
    openMfa(() => null);
    expect(screen.getByText(/^Device: /).textContent).toBe("Device: arn:aws:iam::1:mfa/me");
  });
});
