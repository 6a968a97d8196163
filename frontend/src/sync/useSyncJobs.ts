// The sync view's job store: the job list as the core last gave it, with each job's live status
// from the window's subscription, rendered at most ten times a second for live changes.
import { useCallback, useEffect, useRef, useState } from "react";
import * as ipc from "../ipc/commands";
import { toCoreError, type CoreError } from "../ipc/errors";
import type { CreateSyncJobRequest, SyncJob, UpdateSyncJobRequest } from "../ipc/types";
import { createRenderThrottle, type RenderThrottle } from "./renderThrottle";
import type { LogListener, SyncHub } from "./syncHub";

export interface SyncJobs {
  jobs: SyncJob[];
  loading: boolean;
  error: CoreError | null;
  actionError: CoreError | null;
  dismissActionError(): void;
  refresh(): Promise<void>;
  create(request: CreateSyncJobRequest): Promise<SyncJob>;
  update(request: UpdateSyncJobRequest): Promise<SyncJob>;
  setEnabled(jobId: string, enabled: boolean): Promise<void>;
  remove(jobId: string): Promise<void>;
  runNow(jobId: string): Promise<void>;
  onLogAppended(jobId: string, listener: LogListener): () => void;
}

export function useSyncJobs(hub: SyncHub): SyncJobs {
  const [jobs, setJobs] = useState<SyncJob[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<CoreError | null>(null);
  const [actionError, setActionError] = useState<CoreError | null>(hub.error);
  const list = useRef<SyncJob[]>([]);
  const live = useRef(false);
  const throttle = useRef<RenderThrottle | null>(null);

  const render = useCallback(() => {
    if (!live.current) return;
    setJobs(list.current.map((job) => {
      const status = hub.status(job.jobId);
      return status ? { ...job, status } : job;
    }));
  }, [hub]);
  const renderNow = useCallback(() => throttle.current?.now(), []);

  const refresh = useCallback(async () => {
    try {
      const next = await ipc.syncJobsList();
      if (!live.current) return;
      list.current = next;
      setError(null);
      renderNow();
    } catch (err) {
      if (live.current) setActionError(toCoreError(err));
    }
  }, [renderNow]);

  useEffect(() => {
    live.current = true;
    const t = createRenderThrottle(render);
    throttle.current = t;
    let lastError = hub.error;
    const stop = hub.onStatus(() => {
      if (hub.error !== lastError) {
        lastError = hub.error;
        if (hub.error) setActionError(hub.error);
      }
      t.ask();
    });
    ipc.syncJobsList().then(
      (next) => {
        if (!live.current) return;
        list.current = next;
        setError(null);
        setLoading(false);
        t.now();
      },
      (err: unknown) => {
        if (!live.current) return;
        setError(toCoreError(err));
        setLoading(false);
      },
    );
    return () => {
      live.current = false;
      stop();
      t.cancel();
    };
  }, [hub, render]);

  // A job a request answered with: shown at once with its status, then the list read again.
  const adopt = useCallback(
    (job: SyncJob, place: (jobs: SyncJob[]) => SyncJob[]) => {
      if (!live.current) return job;
      setActionError(null);
      hub.setStatus(job.status);
      list.current = place(list.current);
      renderNow();
      void refresh();
      return job;
    },
    [hub, refresh, renderNow],
  );
  const create = useCallback(
    async (request: CreateSyncJobRequest) => {
      const job = await ipc.syncJobsCreate(request);
      return adopt(job, (jobs) => [...jobs.filter((j) => j.jobId !== job.jobId), job]);
    },
    [adopt],
  );
  const update = useCallback(
    async (request: UpdateSyncJobRequest) => {
      const job = await ipc.syncJobsUpdate(request);
      return adopt(job, (jobs) => jobs.map((j) => (j.jobId === job.jobId ? job : j)));
    },
    [adopt],
  );

  const settle = useCallback(async (send: () => Promise<unknown>, after?: () => void) => {
    try {
      await send();
      if (!live.current) return;
      setActionError(null);
      after?.();
    } catch (err) {
      if (live.current) setActionError(toCoreError(err));
    }
  }, []);

  const setEnabled = useCallback(
    (jobId: string, enabled: boolean) => settle(() => update({ jobId, enabled })),
    [settle, update],
  );
  const remove = useCallback(
    (jobId: string) =>
      settle(
        () => ipc.syncJobsRemove({ jobId }),
        () => {
          list.current = list.current.filter((j) => j.jobId !== jobId);
          hub.forget(jobId);
          renderNow();
          void refresh();
        },
      ),
    [hub, refresh, renderNow, settle],
  );
  const runNow = useCallback((jobId: string) => settle(() => ipc.syncJobsRunNow({ jobId })), [settle]);
  const dismissActionError = useCallback(() => setActionError(null), []);
  const onLogAppended = useCallback((jobId: string, listener: LogListener) => hub.onLogAppended(jobId, listener), [hub]);

  return { jobs, loading, error, actionError, dismissActionError, refresh, create, update, setEnabled, remove, runNow, onLogAppended };
}
