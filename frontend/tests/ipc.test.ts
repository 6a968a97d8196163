import { afterEach, describe, expect, it } from "vitest";
import commandList from "../src/ipc/commands.json";
import * as wrappers from "../src/ipc/commands";
import { IpcChannel } from "../src/ipc/channel";
import { knownErrorKinds, toCoreError } from "../src/ipc/errors";
import { FakeBridge, installFakeBridge } from "../src/ipc/fakeBridge";
import { invokeCommand, invokeStreaming } from "../src/ipc/invoke";
import { bridgeGlobalName } from "../src/ipc/transport";

afterEach(() => {
  delete (globalThis as Record<string, unknown>)[bridgeGlobalName];
});

function channelWithLog(bridge = new FakeBridge()) {
  const seen: unknown[] = [];
  const channel = new IpcChannel(bridge, (m) => seen.push(m));
  return { bridge, channel, seen, fake: bridge.channel(channel.reference) };
}

describe("channel delivery", () => {
  it("hands messages 0, 2, 1 over as 0, 1, 2 and unregisters after an early end mark only once all arrived", () => {
    const { seen, fake } = channelWithLog();
    fake.send(0, { event: "A" });
    fake.send(2, { event: "C" });
    expect(seen).toEqual([{ event: "A" }]);
    fake.end(3);
    expect(fake.registered).toBe(true);
    fake.send(1, { event: "B" });
    expect(seen).toEqual([{ event: "A" }, { event: "B" }, { event: "C" }]);
    expect(fake.registered).toBe(false);
  });

  it("end mark 3 before message 2 waits for message 2", () => {
    const { seen, fake } = channelWithLog();
    fake.send(0, "m0");
    fake.send(1, "m1");
    fake.end(3);
    expect(fake.registered).toBe(true);
    fake.send(2, "m2");
    expect(seen).toEqual(["m0", "m1", "m2"]);
    expect(fake.registered).toBe(false);
  });

  it("an end mark with index 0 on a silent channel unregisters at once", () => {
    const { bridge, seen, fake } = channelWithLog();
    expect(bridge.registeredChannels).toBe(1);
    fake.end(0);
    expect(fake.registered).toBe(false);
    expect(seen).toEqual([]);
  });

  it("drains a long reversed run in order, ignores repeats and anything after the end", () => {
    const { seen, fake } = channelWithLog();
    for (let i = 9; i >= 1; i--) fake.send(i, i);
    expect(seen).toEqual([]);
    fake.send(0, 0);
    fake.send(3, "repeat");
    expect(seen).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    fake.end(10);
    expect(fake.registered).toBe(false);
  });

  it("keeps delivering the messages behind a handler that throws", async () => {
    const bridge = new FakeBridge();
    const seen: number[] = [];
    const channel = new IpcChannel<number>(bridge, (m) => {
      seen.push(m);
      if (m === 0) throw new Error("handler failed");
    });
    const fake = bridge.channel(channel.reference);
    const errors: unknown[] = [];
    const onError = (e: unknown) => errors.push(e);
    process.on("uncaughtException", onError);
    fake.send(1, 1);
    fake.send(0, 0);
    await new Promise((r) => setTimeout(r, 0));
    process.off("uncaughtException", onError);
    expect(seen).toEqual([0, 1]);
    expect(errors).toHaveLength(1);
  });
});

describe("invokeCommand and invokeStreaming", () => {
  it("sends {} without a request, {request} with one, and the bridge's invoke key", async () => {
    const bridge = installFakeBridge({ settings_get: () => ({ ok: 1 }), settings_update: (a) => a.request });
    await expect(invokeCommand("settings_get")).resolves.toEqual({ ok: 1 });
    await expect(invokeCommand("settings_update", { keepRunningInTray: true })).resolves.toEqual({
      keepRunningInTray: true,
    });
    expect(bridge.calls.map((c) => [c.command, c.args, c.invokeKey])).toEqual([
      ["settings_get", {}, bridge.invokeKey],
      ["settings_update", { request: { keepRunningInTray: true } }, bridge.invokeKey],
    ]);
  });

  const listRequest = { accountContextId: "acct-1", bucket: "b", prefix: "", delimiter: "/", pageSize: 1000 };

  it("streams events without envelopes, even when they arrive before the reply", async () => {
    const events: unknown[] = [];
    installFakeBridge({
      objects_list: (args, b) => {
        const ch = b.channel(args.onEvent);
        ch.send(1, { event: "Done", listingId: "lst-1" });
        ch.send(0, { event: "Page", listingId: "lst-1", seq: 0 });
        ch.end(2);
        return { listingId: "lst-1" };
      },
    });
    const reply = await invokeStreaming("objects_list", listRequest, (e) => events.push(e));
    expect(reply).toEqual({ listingId: "lst-1" });
    expect(events).toEqual([
      { event: "Page", listingId: "lst-1", seq: 0 },
      { event: "Done", listingId: "lst-1" },
    ]);
  });

  it("sends the channel as the text __CHANNEL__:<id>, alone or beside the request", async () => {
    const bridge = installFakeBridge({ sync_subscribe: () => [], updates_install: () => null });
    await invokeStreaming("sync_subscribe", undefined, () => {});
    await invokeStreaming("updates_install", { version: "1.0.0" }, () => {});
    const [a, b] = bridge.calls.map((c) => c.args);
    expect(Object.keys(a)).toEqual(["onEvent"]);
    expect(a.onEvent).toMatch(/^__CHANNEL__:\d+$/);
    expect(b).toEqual({ request: { version: "1.0.0" }, onEvent: expect.stringMatching(/^__CHANNEL__:\d+$/) });
    expect(a.onEvent).not.toBe(b.onEvent);
  });

  it.each([
    ["a plain text", "Command x not allowed by ACL", { kind: "Internal", message: "Command x not allowed by ACL" }],
    ["an unknown kind", { kind: "Weird", message: "m" }, { kind: "Internal", message: "Unexpected IPC failure." }],
    ["a number", 42, { kind: "Internal", message: "Unexpected IPC failure." }],
    ["null", null, { kind: "Internal", message: "Unexpected IPC failure." }],
    ["an error object", new Error("boom"), { kind: "Internal", message: "Unexpected IPC failure." }],
    ["a CoreError", { kind: "NoSuchBucket", bucket: "b", message: "gone" }, { kind: "NoSuchBucket", bucket: "b", message: "gone" }],
  ])("a refusal with %s rejects with the right CoreError", async (_n, refusal, expected) => {
    const refuse = () => {
      throw refusal;
    };
    const bridge = installFakeBridge({ settings_get: refuse, sync_subscribe: refuse });
    await expect(invokeCommand("settings_get")).rejects.toEqual(expected);
    await expect(invokeStreaming("sync_subscribe", undefined, () => {})).rejects.toEqual(expected);
    expect(bridge.registeredChannels).toBe(0);
  });

  it("rejects with Internal when the page runs without the bridge", async () => {
    await expect(invokeCommand("app_info")).rejects.toEqual({
      kind: "Internal",
      message: "The desktop bridge is not available.",
    });
  });

  it("toCoreError keeps every known kind", () => {
    expect(knownErrorKinds).toHaveLength(22);
    for (const kind of knownErrorKinds) expect(toCoreError({ kind, message: "x" })).toEqual({ kind, message: "x" });
  });
});

describe("the command list", () => {
  const toCamel = (name: string) => name.replace(/_([a-z])/g, (_m, c: string) => c.toUpperCase());

  it("holds 52 distinct commands, each with the shape the shell reads", () => {
    expect(commandList).toHaveLength(52);
    expect(new Set(commandList.map((c) => c.name)).size).toBe(52);
    for (const c of commandList) {
      expect(Object.keys(c)).toEqual(["name", "request", "channel"]);
      expect(c.name).toMatch(/^[a-z]+(_[a-z]+)+$/);
    }
    expect(commandList.filter((c) => c.channel).map((c) => c.name)).toEqual([
      "fs_subscribe_drops",
      "objects_list",
      "objects_list_deleted",
      "transfers_subscribe",
      "objects_delete_execute",
      "sync_subscribe",
      "updates_install",
    ]);
  });

  it("has exactly one wrapper per command, calling it in the listed form", async () => {
    expect(Object.keys(wrappers).sort()).toEqual(commandList.map((c) => toCamel(c.name)).sort());
    const handlers = Object.fromEntries(commandList.map((c) => [c.name, () => null]));
    const bridge = installFakeBridge(handlers);
    for (const c of commandList) {
      const fn = (wrappers as Record<string, (...a: unknown[]) => Promise<unknown>>)[toCamel(c.name)];
      const args: unknown[] = [];
      if (c.request) args.push({ probe: c.name });
      if (c.channel) args.push(() => {});
      await fn(...args);
      const sent = bridge.calls.at(-1)!;
      expect(sent.command).toBe(c.name);
      expect("request" in sent.args).toBe(c.request);
      expect("onEvent" in sent.args).toBe(c.channel);
      if (c.request) expect(sent.args.request).toEqual({ probe: c.name });
    }
    expect(bridge.calls).toHaveLength(52);
  });
});
