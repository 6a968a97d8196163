import type { AccountView, SyncJob, SyncJobStatus, SyncLogEntry } from "../../src/ipc/types";

export function status(jobId: string, patch: Partial<SyncJobStatus> = {}): SyncJobStatus {
  return {
    jobId,
    state: "Idle",
    waitingReason: null,
    lastRunStartedAt: null,
    lastRunFinishedAt: null,
    lastSuccessAt: null,
    nextRunAt: null,
    pending: 0,
    inFlight: 0,
    failedFiles: 0,
    conflicts: 0,
    lastError: null,
    ...patch,
  };
}

export function job(jobId: string, patch: Partial<SyncJob> = {}): SyncJob {
  return {
    jobId,
    accountContextId: "acc-1",
    bucket: "photos",
    prefix: "",
    folderPath: `/home/me/${jobId}`,
    direction: "Upload",
    intervalSecs: 300,
    enabled: true,
    createdAt: 1,
    status: status(jobId, patch.status),
    ...patch,
  };
}

export function entry(seq: number, patch: Partial<SyncLogEntry> = {}): SyncLogEntry {
  return { seq, at: 1_700_000_000_000 + seq, jobId: "j1", level: "Info", kind: "Uploaded", path: `file-${seq}.txt`, ...patch };
}

export function account(id: string, name = id): AccountView {
  return {
    accountContextId: id,
    displayName: name,
    source: "Manual",
    status: "Connected",
    accountId: null,
    region: null,
    endpoint: null,
    credentialsExpireAt: null,
    lastConnectedAt: null,
    plaintextOnDisk: false,
    sessionOnly: false,
    locations: [],
  };
}
