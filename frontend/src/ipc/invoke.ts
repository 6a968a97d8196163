import { IpcChannel } from "./channel";
import { toCoreError } from "./errors";
import { shellBridge } from "./transport";

export type CommandName = string;

function call(command: CommandName, args: Record<string, unknown>, bridge = shellBridge()): Promise<unknown> {
  return bridge.invoke(command, args, bridge.invokeKey);
}

export async function invokeCommand<R = unknown>(command: CommandName, request?: unknown): Promise<R> {
  try {
    return (await call(command, request === undefined ? {} : { request })) as R;
  } catch (err) {
    throw toCoreError(err);
  }
}

export async function invokeStreaming<R = unknown, E = unknown>(
  command: CommandName,
  request: unknown,
  onEvent: (event: E) => void,
): Promise<R> {
  try {
    const bridge = shellBridge();
    const channel = new IpcChannel<E>(bridge, onEvent);
    const args: Record<string, unknown> =
      request === undefined ? { onEvent: channel.reference } : { request, onEvent: channel.reference };
    return (await call(command, args, bridge)) as R;
  } catch (err) {
    throw toCoreError(err);
  }
}
