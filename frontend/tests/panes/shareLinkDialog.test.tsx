// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { ownText } from "../../src/format";
import { installFakeBridge } from "../../src/ipc/fakeBridge";
import { ShareLinkDialog } from "../../src/panes/ShareLinkDialog";
import { deferred, removeBridge } from "../dom/support";

afterEach(() => {
  cleanup();
  removeBridge();
});

type Reply = { url: string; expiresAt: number };

function open(answers: (() => Promise<Reply>)[], writeClipboard = vi.fn(async (_text: string) => {})) {
  let n = 0;
  const bridge = installFakeBridge({ objects_presign_get: () => answers[Math.min(n++, answers.length - 1)]() });
  render(
    <ShareLinkDialog
      accountContextId="acct-1"
      accountLabel={ownText("Work (111122223333) \u00b7 eu-west-1")}
      bucket="photos"
      objectKey="2025/cat.jpg"
      writeClipboard={writeClipboard}
      onClose={vi.fn()}
    />,
  );
  const sent = () => bridge.calls.map((c) => c.args.request);
  return { sent, writeClipboard };
}
const link = (seconds: number): Reply => ({ url: `https://photos.example.invalid/cat.jpg?X-Amz-Expires=${seconds}`, expiresAt: 1_700_000_000_000 });
const press = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const field = () => screen.getByTestId("presign-url") as HTMLInputElement;
const lifetime = (seconds: number) => fireEvent.change(screen.getByRole("combobox", { name: "Link expires in" }), { target: { value: String(seconds) } });
const settle = () => act(async () => {});

describe("ShareLinkDialog", () => {
  it("asks for the chosen lifetime, masks the link until shown, and copies it", async () => {
    const { sent, writeClipboard } = open([async () => link(3600)]);
    lifetime(3600);
    press("Create link");
    await settle();
    expect(sent()).toEqual([{ accountContextId: "acct-1", bucket: "photos", key: "2025/cat.jpg", expiresInSecs: 3600 }]);
    expect(document.activeElement, "the focus moves from the vanished Create link to Copy link").toBe(screen.getByRole("button", { name: "Copy link" }));
    expect(field().type).toBe("password");
    press("Show link");
    expect(field().type).toBe("text");
    press("Hide link");
    expect(field().type).toBe("password");
    press("Copy link");
    await settle();
    expect(writeClipboard).toHaveBeenCalledWith(link(3600).url);
    expect(screen.getByRole("status").textContent).toBe("Copied to the clipboard.");
  });

  it("shows the link as text when the clipboard refuses it", async () => {
    open([async () => link(900)], vi.fn(async () => Promise.reject(new Error("denied"))));
    press("Create link");
    await settle();
    press("Copy link");
    await settle();
    expect(field().type).toBe("text");
    expect(field().value).toBe(link(900).url);
    expect(screen.getByRole("status").textContent).toBe("");
  });

  it("drops the link when the lifetime changes, and a reply that comes after the change", async () => {
    const slow = deferred<Reply>();
    open([async () => link(900), () => slow.promise, async () => link(86400)]);
    press("Create link");
    await settle();
    press("Copy link");
    await settle();
    lifetime(43200);
    expect(screen.queryByTestId("presign-url")).toBeNull();
    expect(screen.queryByText("Copied to the clipboard.")).toBeNull();

    press("Create link");
    expect(screen.getByRole("button", { name: "Creating\u2026" })).toHaveProperty("disabled", true);
    lifetime(86400);
    await act(async () => slow.resolve(link(43200)));
    expect(screen.queryByTestId("presign-url")).toBeNull();
    press("Create link");
    await settle();
    expect(field().value).toBe(link(86400).url);
  });

  it("shows a failed request with its Try again, which asks again", async () => {
    open([async () => Promise.reject({ kind: "Network", message: "connection reset" }), async () => link(900)]);
    press("Create link");
    await settle();
    expect(screen.queryByTestId("presign-url")).toBeNull();
    press("Try again");
    await settle();
    expect(field().value).toBe(link(900).url);
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
  });
});
