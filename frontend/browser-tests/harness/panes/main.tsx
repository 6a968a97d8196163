// Mounts the panes with the fake bridge: a bucket of 2,500 objects and a few folders, streamed in pages.
import "../../../src/styles/app.css";
import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { createQueryClient } from "../../../src/ipc/queries";
import { installFakeBridge, type FakeBridge } from "../../../src/ipc/fakeBridge";
import type { AccountView, ObjectRow } from "../../../src/ipc/types";
import { Workspace } from "../../../src/panes/Workspace";
import { PlatformProvider } from "../../../src/ui/platform";
import { usePanes } from "../../../src/shell/usePanes";
import type { PaneId } from "../../../src/shell/workspace";

const params = new URLSearchParams(location.search);
const split = params.get("split") === "1";
const pageDelayMs = Number(params.get("pageDelay") ?? "0");
const base = Date.UTC(2026, 0, 5, 9, 30);

const account: AccountView = {
  accountContextId: "acct-1",
  displayName: "Harness",
  source: "AccessKey",
  status: "Connected",
  accountId: "123456789012",
  region: "eu-west-1",
  endpoint: null,
  credentialsExpireAt: null,
  lastConnectedAt: base,
  plaintextOnDisk: false,
  sessionOnly: false,
  locations: [],
};

function objectsUnder(prefix: string): { prefixes: string[]; objects: ObjectRow[] } {
  if (prefix === "") {
    const objects = Array.from({ length: 2500 }, (_, i) => ({
      key: `file-${String(i).padStart(4, "0")}.${["txt", "png", "zip", "bin"][i % 4]}`,
      size: 1000 + i * 37,
      lastModified: base + i * 60_000,
      etag: `"e${i}"`,
      storageClass: i % 10 === 0 ? "GLACIER" : "STANDARD",
    }));
    return { prefixes: ["photos/", "logs/", "archive/"], objects };
  }
  if (prefix === "photos/") {
    return {
      prefixes: ["photos/2025/"],
      objects: [
        { key: "photos/", size: 0, lastModified: base, etag: '"m"', storageClass: "STANDARD" },
        { key: "photos/cat.jpg", size: 48_213, lastModified: base, etag: '"c"', storageClass: "STANDARD" },
        { key: "photos/dog.jpg", size: 1_204_112, lastModified: base + 1, etag: '"d"', storageClass: "STANDARD" },
      ],
    };
  }
  return { prefixes: [], objects: [{ key: `${prefix}readme.md`, size: 12, lastModified: base, etag: '"r"', storageClass: "STANDARD" }] };
}

let nextListing = 1;
const pause = (ms: number) => new Promise((ok) => setTimeout(ok, ms));

function streamListing(bridge: FakeBridge, args: Record<string, unknown>) {
  const request = args.request as { prefix: string; accountContextId: string };
  const listingId = `L${nextListing++}`;
  const channel = bridge.channel(args.onEvent);
  const { prefixes, objects } = objectsUnder(request.prefix);
  void (async () => {
    await pause(0);
    let index = 0;
    for (let start = 0; start === 0 || start < objects.length; start += 1000) {
      if (!channel.registered || cancelled.has(listingId)) return;
      channel.send(index++, {
        event: "Page",
        listingId,
        accountContextId: request.accountContextId,
        seq: index,
        prefixes: start === 0 ? prefixes : [],
        objects: objects.slice(start, start + 1000),
      });
      if (pageDelayMs) await pause(pageDelayMs);
    }
    if (cancelled.has(listingId)) return;
    channel.send(index, { event: "Done", listingId, accountContextId: request.accountContextId });
    channel.end(index + 1);
  })();
  return { listingId };
}

const cancelled = new Set<string>();
const bridge = installFakeBridge({
  app_info: () => ({ appVersion: "0.4.1", ipcContractVersion: "1", os: "linux", arch: "x86_64", trayAvailable: false }),
  objects_list: (args, b) => streamListing(b, args),
  objects_list_deleted: (args, b) => {
    const request = args.request as { accountContextId: string };
    const channel = b.channel(args.onEvent);
    const listingId = `D${nextListing++}`;
    setTimeout(() => {
      channel.send(0, {
        event: "Page",
        listingId,
        accountContextId: request.accountContextId,
        seq: 1,
        prefixes: [],
        deleted: [{ key: "gone.txt", versionId: "v-del", deletedAt: base + 5 }],
      });
      channel.send(1, { event: "Done", listingId, accountContextId: request.accountContextId });
      channel.end(2);
    }, 0);
    return { listingId };
  },
  objects_list_cancel: (args) => {
    cancelled.add((args.request as { listingId: string }).listingId);
    return null;
  },
  buckets_get_versioning: () => "Enabled",
  objects_head: (args) => {
    const { key, bucket } = args.request as { key: string; bucket: string };
    if (key === "gone.txt") return Promise.reject({ kind: "NoSuchKey", message: "The object does not exist.", bucket, key });
    return {
      bucket,
      key,
      size: 1037,
      lastModified: base,
      etag: '"e1"',
      versionId: "v2",
      contentType: "text/plain",
      storageClass: null,
      checksum: { algorithm: "CRC32", value: "AAAA\u0007" },
      serverSideEncryption: "AES256",
    };
  },
  objects_list_versions: (args) => {
    const { key } = args.request as { key: string };
    if (key === "gone.txt") {
      return {
        truncated: false,
        versions: [
          { key, versionId: "v-del", isLatest: true, isDeleteMarker: true, size: 0, lastModified: base + 5, etag: "", storageClass: "" },
          { key, versionId: "v-old", isLatest: false, isDeleteMarker: false, size: 40, lastModified: base, etag: '"o"', storageClass: "STANDARD" },
        ],
      };
    }
    return {
      truncated: false,
      versions: [
        { key, versionId: "v2", isLatest: true, isDeleteMarker: false, size: 1037, lastModified: base, etag: '"e1"', storageClass: "STANDARD" },
        { key, versionId: "v1", isLatest: false, isDeleteMarker: false, size: 900, lastModified: base - 86_400_000, etag: '"e0"', storageClass: "STANDARD" },
      ],
    };
  },
  objects_presign_get: (args) => {
    const { key, expiresInSecs } = args.request as { key: string; expiresInSecs: number };
    return { url: `https://bucket.example.invalid/${key}?X-Amz-Expires=${expiresInSecs}`, expiresAt: base + expiresInSecs * 1000 };
  },
});
(window as unknown as { __bridge: FakeBridge; __cancelled: Set<string> }).__bridge = bridge;
(window as unknown as { __cancelled: Set<string> }).__cancelled = cancelled;

const clipboard: string[] = [];
(window as unknown as { __clipboard: string[] }).__clipboard = clipboard;

function Harness() {
  const [ratio, setRatio] = useState(0.5);
  const [activeId, setActiveId] = useState<PaneId>("a");
  const [detailsOpen, setDetailsOpen] = useState(false);
  const panes = usePanes({
    accounts: [account],
    split,
    browserShown: true,
    connectFaults: new Map(),
    connectPending: new Set(),
    onAutoConnect: () => {},
    onViewChanged: () => {},
  });
  const { open } = panes;
  useEffect(() => {
    open({
      a: { accountContextId: "acct-1", bucket: "harness-bucket", prefix: "", locationId: null },
      ...(split ? { b: { accountContextId: "acct-1", bucket: "harness-bucket", prefix: "photos/", locationId: null } } : {}),
    });
  }, [open]);
  return (
    <div className="shell">
      <div
        className={
          split
            ? "shell__body shell__body--split shell__body--no-sidebar"
            : `shell__body shell__body--no-sidebar${detailsOpen ? " shell__body--with-details" : ""}`
        }
      >
        <Workspace
          split={{ on: split, ratio, activeId, keyStep: 0.02, minRatio: 0.2, maxRatio: 0.8, setRatio: (r) => setRatio(Math.min(0.8, Math.max(0.2, r))), activate: setActiveId }}
          panes={panes.byId}
          onRecover={() => {}}
          refreshAccounts={() => {}}
          onAccountMismatch={() => {}}
          firstRun={false}
          hasAccounts
          onAddAccount={() => {}}
          onDetailsChange={(_id, open) => setDetailsOpen(open)}
          writeClipboard={async (text) => {
            clipboard.push(text);
          }}
        />
      </div>
    </div>
  );
}

const client = createQueryClient();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={client}>
      <PlatformProvider>
        <Harness />
      </PlatformProvider>
    </QueryClientProvider>
  </StrictMode>,
);
