import { channelPrefix, type ChannelEnvelope, type ShellBridge } from "./transport";

/** Puts a channel's envelopes back in sending order and unregisters once the end is reached. */
export class IpcChannel<T = unknown> {
  readonly id: number;
  private nextIndex = 0;
  private readonly early = new Map<number, T>();
  private endIndex: number | undefined;
  private open = true;

  constructor(
    private readonly bridge: ShellBridge,
    private readonly onMessage: (message: T) => void,
  ) {
    this.id = bridge.registerChannel((envelope) => this.receive(envelope));
  }

  /** The channel reference the core receives under "onEvent". */
  get reference(): string {
    return `${channelPrefix}${this.id}`;
  }

  get isOpen(): boolean {
    return this.open;
  }

  receive(envelope: ChannelEnvelope): void {
    if (!this.open || typeof envelope !== "object" || envelope === null) return;
    const index = envelope.index;
    if (!Number.isSafeInteger(index) || index < 0) return;
    if ("end" in envelope && envelope.end) {
      if (index === this.nextIndex) this.close();
      else this.endIndex = index;
      return;
    }
    if (!("message" in envelope)) return;
    if (index < this.nextIndex) return; // already delivered: a repeat would break the order
    if (index !== this.nextIndex) {
      this.early.set(index, envelope.message as T);
      return;
    }
    this.deliver(envelope.message as T);
    while (this.open && this.early.has(this.nextIndex)) {
      const message = this.early.get(this.nextIndex) as T;
      this.early.delete(this.nextIndex);
      this.deliver(message);
    }
    if (this.open && this.nextIndex === this.endIndex) this.close();
  }

  private deliver(message: T): void {
    this.nextIndex++;
    try {
      this.onMessage(message);
    } catch (err) {
      // A failing handler must not stall the messages behind it; report it on its own.
      queueMicrotask(() => {
        throw err;
      });
    }
  }

  /** Unregisters without waiting for the end mark, for a call the shell refused. */
  dispose(): void {
    if (this.open) this.close();
  }

  private close(): void {
    this.open = false;
    this.early.clear();
    this.bridge.unregisterChannel(this.id);
  }
}
