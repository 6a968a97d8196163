// A stand-in for the shell's injected bridge, for tests and the browser-test harness.
import { bridgeGlobalName, type ChannelEnvelope, type ShellBridge } from "./transport";

export interface FakeChannel {
  /** Sends a message envelope with the given index. */
  send(index: number, message: unknown): void;
  /** Sends the end mark with the given index. */
  end(index: number): void;
  readonly registered: boolean;
}

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
  invokeKey: string;
}

export type FakeHandler = (args: Record<string, unknown>, bridge: FakeBridge) => unknown | Promise<unknown>;

export class FakeBridge implements ShellBridge {
  readonly invokeKey: string;
  readonly calls: FakeCall[] = [];
  private readonly callbacks = new Map<number, (envelope: ChannelEnvelope) => void>();
  private nextId = 1;

  constructor(
    private readonly handlers: Record<string, FakeHandler> = {},
    invokeKey = "fake-invoke-key",
  ) {
    this.invokeKey = invokeKey;
  }

  invoke(command: string, args: Record<string, unknown>, invokeKey: string): Promise<unknown> {
    // The shell sends JSON; a deep copy keeps the tests honest about what crosses.
    const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
    this.calls.push({ command, args: sent, invokeKey });
    if (invokeKey !== this.invokeKey) return Promise.reject("invalid invoke key");
    const handler = this.handlers[command];
    if (!handler) return Promise.reject(`Command ${command} not found`);
    try {
      return Promise.resolve(handler(sent, this));
    } catch (err) {
      return Promise.reject(err);
    }
  }

  registerChannel(callback: (envelope: ChannelEnvelope) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, callback);
    return id;
  }

  unregisterChannel(id: number): void {
    this.callbacks.delete(id);
  }

  get registeredChannels(): number {
    return this.callbacks.size;
  }

  /** The channel named by a "__CHANNEL__:<id>" reference. */
  channel(reference: unknown): FakeChannel {
    const id = Number(String(reference).replace(/^__CHANNEL__:/, ""));
    const callbacks = this.callbacks;
    const push = (envelope: ChannelEnvelope) => callbacks.get(id)?.(envelope);
    return {
      send: (index, message) => push({ index, message }),
      end: (index) => push({ index, end: true }),
      get registered() {
        return callbacks.has(id);
      },
    };
  }
}

export function installFakeBridge(handlers: Record<string, FakeHandler>, target: object = globalThis): FakeBridge {
  const bridge = new FakeBridge(handlers);
  (target as Record<string, unknown>)[bridgeGlobalName] = bridge;
  return bridge;
}
