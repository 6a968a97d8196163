import { IpcChannel } from "./channel";
import type { CommandName, EventOf, PlainCommand, ReplyOf, RequestArgs, RequestOf, StreamingCommand } from "./commandMap";
import { toCoreError } from "./errors";
import { shellBridge, type ShellBridge } from "./transport";

export type { CommandName } from "./commandMap";

function call(command: CommandName, args: Record<string, unknown>, bridge: ShellBridge): Promise<unknown> {
  return bridge.invoke(command, args, bridge.invokeKey);
}

export async function invokeCommand<N extends PlainCommand>(command: N, ...args: RequestArgs<N>): Promise<ReplyOf<N>> {
  try {
    const request: unknown = args[0];
    return (await call(command, request === undefined ? {} : { request }, shellBridge())) as ReplyOf<N>;
  } catch (err) {
    throw toCoreError(err);
  }
}

export async function invokeStreaming<N extends StreamingCommand>(
  command: N,
  request: RequestOf<N>,
  onEvent: (event: EventOf<N>) => void,
): Promise<ReplyOf<N>> {
  let channel: IpcChannel<EventOf<N>> | null = null;
  try {
    const bridge = shellBridge();
    channel = new IpcChannel<EventOf<N>>(bridge, onEvent);
    const args: Record<string, unknown> =
      request === undefined ? { onEvent: channel.reference } : { request, onEvent: channel.reference };
    return (await call(command, args, bridge)) as ReplyOf<N>;
  } catch (err) {
    // A refused command never sends on its channel; keeping it registered would leak it.
    channel?.dispose();
    throw toCoreError(err);
  }
}
