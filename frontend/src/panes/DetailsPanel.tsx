import type { ReactNode } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import type { RecoveryAction } from "../errors/presentError";
import { escapeControlChars, formatBytes, formatDateTime, hasControlChars, type DisplayText } from "../format";
import type { CoreError } from "../ipc/errors";
import type { AccountStatus, ObjectDetails } from "../ipc/types";
import { ReasonButton } from "../ui/ReasonButton";
import { SkeletonRows } from "../ui/SkeletonRows";

export interface DetailsActions {
  onDownload(): void;
  onCopyKey(): void;
  onPresign?: () => void;
  unavailableReason?: string | null;
}

export interface DetailsPanelProps {
  objectKey: string;
  details?: ObjectDetails;
  loading: boolean;
  error: CoreError | null;
  accountLabel: DisplayText;
  accountStatus?: AccountStatus;
  accountLastConnectedAt?: number | null;
  /** The account's custom endpoint, named in errors instead of AWS. */
  accountEndpoint?: string | null;
  hiddenByDeleteMarker?: { restorable: boolean };
  actions?: DetailsActions;
  onRetry(): void;
  onRecover?: (action: RecoveryAction) => void;
  onClose(): void;
  children?: ReactNode;
}

export function DetailsPanel(props: DetailsPanelProps) {
  const { details, actions } = props;
  let facts: ReactNode = null;
  if (props.loading) facts = <SkeletonRows count={6} label="Loading object details" />;
  else if (props.error) {
    facts = (
      <ErrorNotice
        error={props.error}
        accountLabel={props.accountLabel}
        accountStatus={props.accountStatus}
        accountLastConnectedAt={props.accountLastConnectedAt}
        accountEndpoint={props.accountEndpoint}
        hiddenByDeleteMarker={props.hiddenByDeleteMarker}
        onRetry={props.onRetry}
        onRecover={props.onRecover}
      />
    );
  } else if (details) {
    facts = (
      <dl className="kv" data-testid="details-facts">
        <dt>Size</dt>
        <dd>{formatBytes(details.size)}</dd>
        <dt>Last modified</dt>
        <dd>{formatDateTime(details.lastModified)}</dd>
        <dt>Type</dt>
        <dd>{details.contentType == null ? "not set" : escapeControlChars(details.contentType)}</dd>
        <dt>Storage class</dt>
        <dd>{details.storageClass == null ? "STANDARD" : escapeControlChars(details.storageClass)}</dd>
        <dt>ETag</dt>
        <dd className="details__key">{details.etag == null ? "\u2014" : escapeControlChars(details.etag)}</dd>
        {details.checksum && (
          <>
            <dt>{escapeControlChars(details.checksum.algorithm)}</dt>
            <dd className="details__key">{escapeControlChars(details.checksum.value)}</dd>
          </>
        )}
        <dt>Encryption</dt>
        <dd>{details.serverSideEncryption == null ? "none reported" : escapeControlChars(details.serverSideEncryption)}</dd>
        {details.versionId != null && (
          <>
            <dt>Version</dt>
            <dd className="details__key">{escapeControlChars(details.versionId)}</dd>
          </>
        )}
        <dt>Account</dt>
        <dd>{props.accountLabel}</dd>
      </dl>
    );
  }
  const reason = actions?.unavailableReason ?? null;
  return (
    <aside className="details" aria-label="Object details" data-testid="details">
      <div className="details__actions" data-details-head="">
        <h2 className="settings__heading">Details</h2>
        <button type="button" className="btn btn--quiet btn--small" onClick={props.onClose}>
          Close
        </button>
      </div>
      <p className="details__key" data-testid="details-key">
        {escapeControlChars(props.objectKey)}
      </p>
      {hasControlChars(props.objectKey) && (
        <p className="field__hint">
          This key contains hidden or direction-changing characters. They are shown above as<code> \uXXXX</code> escapes.
        </p>
      )}
      {actions && (
        <div className="details__actions">
          <ReasonButton label="Download…" reason={reason} onClick={actions.onDownload} />
          <button type="button" className="btn btn--small" onClick={actions.onCopyKey}>
            Copy key
          </button>
          {actions.onPresign && <ReasonButton label="Create shareable link…" reason={reason} onClick={actions.onPresign} />}
        </div>
      )}
      {facts}
      {props.children}
    </aside>
  );
}
