import { useState } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import type { RecoveryAction } from "../errors/presentError";
import { escapeControlChars, formatBytes, formatDateTime, type DisplayText } from "../format";
import type { CoreError } from "../ipc/errors";
import type { AccountStatus, ObjectVersions, VersionRow } from "../ipc/types";
import { SkeletonRows } from "../ui/SkeletonRows";
import { shortVersionId, versionLabel, versionsDeleteLabel, versionsSelectedText } from "./versions";

export interface VersionsListProps {
  list?: ObjectVersions;
  loading: boolean;
  error: CoreError | null;
  accountLabel?: DisplayText;
  accountStatus?: AccountStatus;
  accountLastConnectedAt?: number | null;
  /** The account's custom endpoint, named in errors instead of AWS. */
  accountEndpoint?: string | null;
  busyReason?: string | null;
  onRetry(): void;
  onRecover?: (action: RecoveryAction) => void;
  onDelete(rows: VersionRow[]): void;
  onCopyVersionId(versionId: string): void;
}

const truncatedText =
  "This object has more versions than Quorvane can list. Only the first 1,000 are shown, so a version you are looking for may not be here.";

/** The history of one key; mount it with the key as its React key so a new key starts with nothing chosen. */
export function VersionsList(props: VersionsListProps) {
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  let body;
  if (props.loading) body = <SkeletonRows count={3} label="Loading versions" />;
  else if (props.error) {
    body = (
      <ErrorNotice
        error={props.error}
        accountLabel={props.accountLabel}
        accountStatus={props.accountStatus}
        accountLastConnectedAt={props.accountLastConnectedAt}
        accountEndpoint={props.accountEndpoint}
        onRetry={props.onRetry}
        onRecover={props.onRecover}
      />
    );
  } else if (!props.list || props.list.versions.length === 0) {
    body = <p role="status">This object has no stored versions.</p>;
  } else {
    const rows = props.list.versions;
    const picked = rows.filter((r) => chosen.has(r.versionId));
    const latestPicked = picked.some((r) => r.isLatest && !r.isDeleteMarker);
    const toggle = (id: string) =>
      setChosen((old) => {
        const next = new Set(old);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        return next;
      });
    const disabledTitle = picked.length > 0 && props.busyReason ? props.busyReason : undefined;
    body = (
      <>
        {props.list.truncated && (
          <div className="notice notice--warning" data-testid="versions-truncated">
            <p className="notice__body">{truncatedText}</p>
          </div>
        )}
        <ul className="versions__list">
          {rows.map((row) => {
            const short = shortVersionId(row.versionId);
            return (
              <li key={row.versionId} className="version">
                <input
                  type="checkbox"
                  className="version__pick"
                  aria-label={versionLabel(row)}
                  checked={chosen.has(row.versionId)}
                  onChange={() => toggle(row.versionId)}
                />
                <div className="version__body">
                  <span className="version__id" title={escapeControlChars(row.versionId)}>
                    {short}
                  </span>
                  <span className="version__badges">
                    {row.isLatest && <span className="badge badge--ok">Latest</span>}
                    {row.isDeleteMarker && <span className="badge badge--warn">Delete marker</span>}
                  </span>
                  <span className="version__meta">
                    {formatDateTime(row.lastModified)}
                    {!row.isDeleteMarker && ` \u00b7 ${formatBytes(row.size)}`}
                  </span>
                </div>
                <button type="button" className="btn btn--small" aria-label={`Copy version ID ${short}`} onClick={() => props.onCopyVersionId(row.versionId)}>
                  Copy ID
                </button>
              </li>
            );
          })}
        </ul>
        <p data-testid="versions-selected">{versionsSelectedText(picked)}</p>
        {latestPicked && (
          <p className="field__hint" data-testid="versions-latest-hint">
            The latest version is selected. Deleting it makes the version under it the current one.
          </p>
        )}
        <div className="versions__actions">
          <button
            type="button"
            className="btn btn--danger"
            disabled={picked.length === 0 || !!props.busyReason}
            title={disabledTitle ?? props.busyReason ?? undefined}
            onClick={() => props.onDelete(picked)}
          >
            {versionsDeleteLabel(picked)}
          </button>
        </div>
      </>
    );
  }
  return (
    <section className="versions" aria-label="Versions">
      <h3 className="settings__heading">Versions</h3>
      {body}
    </section>
  );
}
