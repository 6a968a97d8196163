import { formatNumber } from "../format";
import type { SyncJob } from "../ipc/types";
import {
  directionArrow,
  directionLabel,
  intervalText,
  lastRunText,
  syncFolderText,
  syncJobAriaLabel,
  syncLocationText,
  syncStateTone,
  syncStatusText,
} from "./syncTexts";

export interface SyncJobItemProps {
  job: SyncJob;
  accountLabel: string;
  selected: boolean;
  onSelect(): void;
  onSetEnabled(enabled: boolean): void;
  onRunNow(): void;
  onEdit(): void;
  onRemove(): void;
}

export function SyncJobItem({ job, accountLabel, selected, onSelect, onSetEnabled, onRunNow, onEdit, onRemove }: SyncJobItemProps) {
  const { status } = job;
  return (
    <li className="sync__job">
      <button type="button" className="sync-job" aria-current={selected} aria-label={syncJobAriaLabel(job, accountLabel)} onClick={onSelect}>
        <span className="sync-job__ends">
          <span className="sync-job__end">{syncFolderText(job)}</span>
          <span className="sync-job__arrow" aria-hidden="true">
            {directionArrow(job.direction)}
          </span>
          <span className="sync-job__end">{syncLocationText(job.bucket, job.prefix)}</span>
          <span className={`badge badge--${syncStateTone(status.state)} sync-job__state`} data-testid="sync-job-state">
            {syncStatusText(status)}
          </span>
        </span>
        <span className="sync-job__meta">
          {`${accountLabel} \u00B7 ${directionLabel(job.direction)} \u00B7 ${intervalText(job.intervalSecs)}${job.enabled ? "" : " \u00B7 off"}`}
        </span>
        <span className="sync-job__meta">{lastRunText(status)}</span>
        <span className="sync-job__counts">
          {`Pending ${formatNumber(status.pending)} \u00B7 Failed ${formatNumber(status.failedFiles)} \u00B7 Conflicts ${formatNumber(status.conflicts)}`}
        </span>
      </button>
      {selected && (
        <div className="sync-job__actions">
          <label className="sync-job__enable">
            <input type="checkbox" checked={job.enabled} onChange={(e) => onSetEnabled(e.target.checked)} />
            Enabled
          </label>
          <button
            type="button"
            className="btn btn--small"
            aria-disabled={!job.enabled || undefined}
            title={job.enabled ? undefined : "Turn the job on to run it now."}
            onClick={() => job.enabled && onRunNow()}
          >
            Run now
          </button>
          <button type="button" className="btn btn--small" onClick={onEdit}>
            Edit
          </button>
          <button type="button" className="btn btn--small btn--danger sync-job__remove" onClick={onRemove}>
            Remove
          </button>
        </div>
      )}
    </li>
  );
}
