import { useEffect, useMemo, useState } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import { accountLabelById } from "../format";
import type { CoreError } from "../ipc/errors";
import { useAppInfo, useBuckets, useSettings } from "../ipc/queries";
import type { AccountView } from "../ipc/types";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { EmptyState } from "../ui/EmptyState";
import { SkeletonRows } from "../ui/SkeletonRows";
import { trayName, usePlatform } from "../ui/platform";
import { SyncJobDialog } from "./SyncJobDialog";
import { SyncJobItem } from "./SyncJobItem";
import { SyncLogPanel, type SyncLogFilter } from "./SyncLogPanel";
import { SyncWaitingNotice } from "./SyncWaitingNotice";
import type { SyncHub } from "./syncHub";
import { missingAccountLabel, syncJobAriaLabel, syncJobLimit, syncLimitText, syncRunNote, syncScopeLabel, syncStatusText } from "./syncTexts";
import { useSyncJobs } from "./useSyncJobs";
import { useSyncLog } from "./useSyncLog";

export interface SyncViewProps {
  hub: SyncHub;
  accounts: readonly AccountView[];
  defaultAccountContextId: string | null;
  /** Connects the account; answers the failure this view should show, or null. */
  onConnectAccount(accountContextId: string): Promise<CoreError | null>;
  connectingIds: ReadonlySet<string>;
  onAddAccount(): void;
}

type OpenDialog = { kind: "none" } | { kind: "create" } | { kind: "edit"; jobId: string } | { kind: "remove"; jobId: string };

/** The buckets the form offers: the account's listed buckets and its locations' buckets. */
export function bucketSuggestions(listed: readonly { name: string }[] | undefined, account: AccountView | undefined): string[] {
  const names = new Set<string>([...(listed ?? []).map((b) => b.name), ...(account?.locations ?? []).map((l) => l.bucket)]);
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

export function SyncView({ hub, accounts, defaultAccountContextId, onConnectAccount, connectingIds, onAddAccount }: SyncViewProps) {
  const store = useSyncJobs(hub);
  const { jobs } = store;
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [dialog, setDialog] = useState<OpenDialog>({ kind: "none" });
  const [filter, setFilter] = useState<SyncLogFilter>("all");
  const [formAccount, setFormAccount] = useState<string | null>(null);
  const [connectFailure, setConnectFailure] = useState<{ accountContextId: string; error: CoreError } | null>(null);
  const settings = useSettings();
  const appInfo = useAppInfo();
  const { platform } = usePlatform();

  useEffect(() => {
    if (jobs.length === 0) setSelectedId(null);
    else if (selectedId === null || !jobs.some((j) => j.jobId === selectedId)) setSelectedId(jobs[0].jobId);
  }, [jobs, selectedId]);

  // A dialog whose job has left the list closes.
  useEffect(() => {
    if ((dialog.kind === "edit" || dialog.kind === "remove") && !store.loading && !jobs.some((j) => j.jobId === dialog.jobId)) {
      setDialog({ kind: "none" });
    }
  }, [dialog, jobs, store.loading]);

  const selected = jobs.find((j) => j.jobId === selectedId) ?? null;
  const log = useSyncLog({ jobId: selected?.jobId ?? null, onLogAppended: store.onLogAppended });
  const labelOf = (id: string) => accountLabelById(accounts, id) ?? missingAccountLabel;

  const formOpen = dialog.kind === "create" || dialog.kind === "edit";
  const buckets = useBuckets(formAccount, formOpen && formAccount !== null);
  const suggestions = useMemo(
    () => bucketSuggestions(buckets.data, accounts.find((a) => a.accountContextId === formAccount)),
    [buckets.data, accounts, formAccount],
  );

  const atLimit = jobs.length >= syncJobLimit;
  const openCreate = () => {
    if (atLimit) return;
    setFormAccount(defaultAccountContextId ?? accounts[0]?.accountContextId ?? null);
    setDialog({ kind: "create" });
  };
  const openEdit = (jobId: string) => {
    const job = jobs.find((j) => j.jobId === jobId);
    if (!job) return;
    setFormAccount(job.accountContextId);
    setDialog({ kind: "edit", jobId });
  };
  const connect = (id: string) => {
    setConnectFailure(null);
    void onConnectAccount(id).then((error) => error && setConnectFailure({ accountContextId: id, error }));
  };

  const note = syncRunNote(settings.data?.keepRunningInTray, appInfo.data?.trayAvailable, trayName(platform));
  const editJob = dialog.kind === "edit" ? jobs.find((j) => j.jobId === dialog.jobId) ?? null : null;
  const removeJob = dialog.kind === "remove" ? jobs.find((j) => j.jobId === dialog.jobId) ?? null : null;

  let content;
  if (store.error) content = <ErrorNotice error={store.error} onRetry={() => void store.refresh()} />;
  else if (store.loading) content = <SkeletonRows count={3} label="Loading sync jobs" />;
  else if (jobs.length === 0) {
    content = (
      <EmptyState
        icon="sync"
        testId="empty-sync"
        title="No sync jobs yet"
        hint="A sync job keeps one folder on this computer and one folder in a bucket in step, on a timer."
      >
        {accounts.length === 0 ? (
          <button type="button" className="btn btn--primary" onClick={onAddAccount}>
            Add account
          </button>
        ) : (
          <button type="button" className="btn btn--primary" onClick={openCreate}>
            New sync job
          </button>
        )}
      </EmptyState>
    );
  } else {
    content = (
      <>
        <ul className="sync__jobs" aria-label="Sync jobs">
          {jobs.map((job) => (
            <SyncJobItem
              key={job.jobId}
              job={job}
              accountLabel={labelOf(job.accountContextId)}
              selected={job.jobId === selectedId}
              onSelect={() => setSelectedId(job.jobId)}
              onSetEnabled={(enabled) => void store.setEnabled(job.jobId, enabled)}
              onRunNow={() => void store.runNow(job.jobId)}
              onEdit={() => openEdit(job.jobId)}
              onRemove={() => setDialog({ kind: "remove", jobId: job.jobId })}
            />
          ))}
        </ul>
        {selected && (
          <div className="sync__detail">
            <p className="visually-hidden" role="status" aria-label="Sync job status">
              {syncStatusText(selected.status)}
            </p>
            <SyncWaitingNotice
              job={selected}
              connecting={connectingIds.has(selected.accountContextId)}
              onConnectAccount={connect}
              onEditFolder={() => openEdit(selected.jobId)}
            />
            {connectFailure && connectFailure.accountContextId === selected.accountContextId && (
              <div className="sync__notice" data-testid="sync-connect-failure">
                <ErrorNotice error={connectFailure.error} accountLabel={labelOf(connectFailure.accountContextId)} onDismiss={() => setConnectFailure(null)} />
              </div>
            )}
            {selected.status.state === "Error" && selected.status.lastError && (
              <div className="sync__notice" data-testid="sync-job-error">
                <ErrorNotice error={selected.status.lastError} accountLabel={labelOf(selected.accountContextId)} />
              </div>
            )}
            <SyncLogPanel log={log} jobLabel={syncScopeLabel(selected)} filter={filter} onFilterChange={setFilter} />
          </div>
        )}
      </>
    );
  }

  return (
    <main className="sync">
      <div className="sync__bar">
        <h2 className="sync__heading">Sync</h2>
        {note && <p className="sync__note">{note}</p>}
        <button
          type="button"
          className="btn btn--primary"
          data-testid="sync-new-job"
          aria-disabled={atLimit || undefined}
          title={atLimit ? syncLimitText : undefined}
          onClick={openCreate}
        >
          New sync job
        </button>
      </div>
      {store.actionError && (
        <div className="sync__notice" data-testid="sync-action-failure">
          <ErrorNotice error={store.actionError} onDismiss={store.dismissActionError} />
        </div>
      )}
      {content}
      {formOpen && (dialog.kind === "create" || editJob) && (
        <SyncJobDialog
          job={editJob}
          accounts={accounts}
          accountContextId={formAccount}
          onAccountContextIdChange={setFormAccount}
          bucketOptions={suggestions}
          onCreate={store.create}
          onUpdate={store.update}
          onClose={() => setDialog({ kind: "none" })}
        />
      )}
      {removeJob && (
        <ConfirmDialog
          title="Stop syncing this folder?"
          description="Quorvane forgets the job and its sync history. Every file is left exactly where it is — nothing is deleted in the bucket and nothing is deleted on this computer, on either side."
          scope={syncJobAriaLabel(removeJob, labelOf(removeJob.accountContextId))}
          confirmLabel="Stop syncing"
          destructive
          onConfirm={() => {
            setDialog({ kind: "none" });
            void store.remove(removeJob.jobId);
          }}
          onClose={() => setDialog({ kind: "none" })}
        />
      )}
    </main>
  );
}
