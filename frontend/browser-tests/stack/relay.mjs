// The page's bridge over build/quorvane-ipc's JSON lines: Chromium drives the real core.
// The page reaches the relay through a Playwright binding, not the network, so the shipped
// content policy (connect-src limited to the IPC origins) stays as it is.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

const channelPrefix = "__CHANNEL__:";
// Bounds on what the driver may send us: one line, and the lines still waiting for the page.
const maxLineBytes = 8 * 1024 * 1024;

export function startDriver(program, { env, args = [] } = {}) {
  const child = spawn(program, args, { env, stdio: ["pipe", "pipe", "pipe"] });
  const stderr = [];
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => stderr.push(text));
  const pending = new Map(); // driver id -> {resolve}
  const channels = new Map(); // driver id -> {channel id, next index}
  const browserUrls = [];
  let nextId = 1;
  let deliver = () => {};
  let failure = null;

  const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
  lines.on("line", (line) => {
    if (Buffer.byteLength(line) > maxLineBytes) {
      failure = `the driver wrote a line of ${Buffer.byteLength(line)} bytes`;
      return;
    }
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      failure = `the driver wrote a line that is not JSON: ${line.slice(0, 200)}`;
      return;
    }
    if (typeof message !== "object" || message === null) return;
    if ("browser" in message) {
      browserUrls.push(message.browser);
      return;
    }
    const channel = channels.get(message.id);
    if (channel && "event" in message) {
      deliver(channel.channelId, { index: channel.next++, message: message.event });
      return;
    }
    if (channel && message.end === true) {
      deliver(channel.channelId, { index: channel.next, end: true });
      channels.delete(message.id);
      return;
    }
    const waiter = pending.get(message.id);
    if (waiter && ("ok" in message || "err" in message)) {
      pending.delete(message.id);
      waiter.resolve(message);
    }
  });

  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  // Calls still open when the driver goes answer as refused, so a page never waits forever.
  void exited.then(({ code, signal }) => {
    failure ??= `the driver exited (${signal ?? code})`;
    for (const [id, waiter] of pending) {
      pending.delete(id);
      waiter.resolve({ id, err: "The core is not running." });
    }
  });

  return {
    stderr,
    browserUrls,
    get failure() {
      return failure;
    },
    /** Where channel envelopes go: (channel id, envelope). */
    onEnvelope(fn) {
      deliver = fn;
    },
    /** One page call: the command, its argument object, and the answer line ({ok} or {err}). */
    call(command, args) {
      const id = nextId++;
      const line = { id, cmd: command };
      if (args && "request" in args) line.request = args.request;
      if (args && typeof args.onEvent === "string" && args.onEvent.startsWith(channelPrefix)) {
        line.channel = true;
        channels.set(id, { channelId: Number(args.onEvent.slice(channelPrefix.length)), next: 0 });
      }
      if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve({ id, err: "The core is not running." });
      return new Promise((resolve) => {
        pending.set(id, { resolve });
        child.stdin.write(JSON.stringify(line) + "\n");
      });
    },
    /** Queues the answer of the next file dialog: absolute paths, or null for a cancelled one. */
    pick(paths) {
      child.stdin.write(JSON.stringify({ pick: paths }) + "\n");
    },
    /** Delivers a drop of these absolute paths onto the window. */
    drop(paths) {
      child.stdin.write(JSON.stringify({ drop: paths }) + "\n");
    },
    async quit() {
      child.stdin.end(JSON.stringify({ quit: true }) + "\n");
      return exited;
    },
    kill() {
      if (child.exitCode === null) child.kill("SIGKILL");
    },
  };
}

// Plain script run in the page before its own: the same bridge shape the shell injects.
const pageBridge = `(() => {
  const callbacks = new Map();
  let next = 1;
  const key = "relay-invoke-key";
  window.__QUORVANE_IPC__ = {
    invokeKey: key,
    invoke(command, args, invokeKey) {
      if (invokeKey !== key) return Promise.reject("invalid invoke key");
      return window.__qvRelayCall(command, JSON.stringify(args)).then((text) => {
        const answer = JSON.parse(text);
        if ("ok" in answer) return answer.ok;
        throw answer.err;
      });
    },
    registerChannel(callback) { const id = next++; callbacks.set(id, callback); return id; },
    unregisterChannel(id) { callbacks.delete(id); },
  };
  window.__qvRelayDeliver = (id, envelope) => { callbacks.get(id)?.(envelope); };
})();`;

/** Wires a page to a driver; call before the page loads. Every call the page makes is kept in
 *  `driver.pageCalls` as {command, request, answer}, the answer once it came. */
export async function attachRelay(page, driver) {
  driver.pageCalls = [];
  await page.exposeFunction("__qvRelayCall", async (command, argsText) => {
    const args = JSON.parse(argsText);
    const record = { command, request: args?.request };
    driver.pageCalls.push(record);
    record.answer = await driver.call(command, args);
    return JSON.stringify(record.answer);
  });
  // Envelopes go in the order the driver wrote them; each waits for the one before.
  let chain = Promise.resolve();
  driver.onEnvelope((channelId, envelope) => {
    chain = chain.then(() =>
      page.evaluate(([id, env]) => window.__qvRelayDeliver(id, env), [channelId, envelope]).catch(() => {}),
    );
  });
  await page.addInitScript(pageBridge);
}
