import type { SyncJob } from "../ipc/types";
import { syncStatusText, waitingAdvice } from "./syncTexts";

export interface SyncWaitingNoticeProps {
  job: SyncJob;
  onConnectAccount(accountContextId: string): void;
  onEditFolder(): void;
  /** "Connecting…" while the account's connection is under way. */
  connecting?: boolean;
}

export function SyncWaitingNotice({ job, onConnectAccount, onEditFolder, connecting = false }: SyncWaitingNoticeProps) {
  const advice = job.status.state === "Waiting" ? waitingAdvice(job.status.waitingReason) : null;
  if (!advice) return null;
  return (
    <div className="notice notice--warning sync__notice" role="alert" data-testid="sync-job-waiting">
      <h3 className="notice__title">{syncStatusText(job.status)}</h3>
      <p className="notice__body">{advice.notice}</p>
      {advice.action && (
        <div className="notice__actions">
          {advice.action === "connect" ? (
            <button type="button" className="btn" disabled={connecting} onClick={() => onConnectAccount(job.accountContextId)}>
              {connecting ? "Connecting…" : "Connect account"}
            </button>
          ) : (
            <button type="button" className="btn" onClick={onEditFolder}>
              Edit folder
            </button>
          )}
        </div>
      )}
    </div>
  );
}
