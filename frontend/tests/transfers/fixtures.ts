import type { TransferView } from "../../src/ipc/types";

let createdAt = 1_000;

/** A transfer as the core describes it; each one is created a little after the last. */
export function view(id: string, over: Partial<TransferView> = {}): TransferView {
  return {
    transferId: id,
    direction: "Upload",
    accountContextId: "acc-1",
    bucket: "photos",
    key: `dir/${id}.jpg`,
    localPath: `/home/u/${id}.jpg`,
    remappedLocalName: null,
    destination: null,
    route: null,
    failedAt: null,
    moveRefusal: null,
    verification: null,
    state: "Queued",
    bytesDone: 0,
    bytesTotal: 100,
    error: null,
    createdAt: createdAt++,
    ...over,
  };
}

export function moveView(id: string, over: Partial<TransferView> = {}): TransferView {
  return view(id, {
    direction: "Move",
    localPath: null,
    destination: { accountContextId: "acc-1", bucket: "archive", key: `dir/${id}.jpg` },
    route: "ServerSide",
    ...over,
  });
}
