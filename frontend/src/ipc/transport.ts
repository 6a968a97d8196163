/*
 * The bridge the desktop shell injects into the page, before any page script runs.
 * The shell's bridge script must match this file exactly.
 *
 *   globalThis.__QUORVANE_IPC__ = {
 *     invokeKey: string,
 *     invoke(command: string, args: object, invokeKey: string): Promise<unknown>,
 *     registerChannel(callback: (envelope: ChannelEnvelope) => void): number,
 *     unregisterChannel(id: number): void,
 *   }
 *
 * invoke: `args` is a plain JSON object: {} for a command without input, {request}, {onEvent}
 *   or {request, onEvent}, where onEvent is the text "__CHANNEL__:<id>". The page passes back the
 *   bridge's own `invokeKey` as the third argument. The promise resolves with the reply's JSON
 *   value, or rejects with the JSON value of the refusal (a CoreError object or a plain text).
 * registerChannel: keeps `callback` registered until unregisterChannel(id) and returns its
 *   numeric id. The shell calls it once per envelope, in any order:
 *     a message  {index: n, message: <event object>}  with n counting from 0 in sending order,
 *     the end    {index: n, end: true}                with n the count of messages sent before it.
 */

export interface ChannelMessageEnvelope {
  index: number;
  message: unknown;
}

export interface ChannelEndMark {
  index: number;
  end: true;
}

export type ChannelEnvelope = ChannelMessageEnvelope | ChannelEndMark;

export interface ShellBridge {
  readonly invokeKey: string;
  invoke(command: string, args: Record<string, unknown>, invokeKey: string): Promise<unknown>;
  registerChannel(callback: (envelope: ChannelEnvelope) => void): number;
  unregisterChannel(id: number): void;
}

export const bridgeGlobalName = "__QUORVANE_IPC__";

export const channelPrefix = "__CHANNEL__:";

/** The injected bridge; a thrown text when the page runs outside the shell. */
export function shellBridge(): ShellBridge {
  const bridge = (globalThis as Record<string, unknown>)[bridgeGlobalName] as ShellBridge | undefined;
  if (!bridge || typeof bridge.invoke !== "function") {
    throw "The desktop bridge is not available.";
  }
  return bridge;
}
