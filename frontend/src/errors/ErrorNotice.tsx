import type { DisplayText } from "../format";
import type { CoreError } from "../ipc/errors";
import type { AccountStatus } from "../ipc/types";
import { presentError, recoveryActionLabel, type ErrorContext, type RecoveryAction } from "./presentError";

export interface ErrorNoticeProps {
  error: CoreError;
  accountLabel?: DisplayText;
  accountStatus?: AccountStatus | string;
  accountLastConnectedAt?: number | null;
  accountEndpoint?: string | null;
  hiddenByDeleteMarker?: { restorable: boolean };
  onRetry?: () => void;
  onRecover?: (action: RecoveryAction) => void;
  onRefreshAccounts?: () => void;
  onDismiss?: () => void;
}

function handlerFor(action: RecoveryAction, props: ErrorNoticeProps): (() => void) | null {
  const recover = props.onRecover ? () => props.onRecover?.(action) : null;
  switch (action.kind) {
    case "retry":
      return props.onRetry ?? null;
    case "refreshAccounts":
      return props.onRefreshAccounts ?? recover;
    case "none":
      return null;
    default:
      return recover;
  }
}

export function ErrorNotice(props: ErrorNoticeProps) {
  const context: ErrorContext = {};
  if (props.accountLabel !== undefined) context.accountLabel = props.accountLabel;
  if (props.accountStatus !== undefined) context.accountStatus = props.accountStatus;
  if (props.accountLastConnectedAt !== undefined) context.accountLastConnectedAt = props.accountLastConnectedAt;
  if (props.accountEndpoint !== undefined) context.accountEndpoint = props.accountEndpoint;
  if (props.hiddenByDeleteMarker !== undefined) context.hiddenByDeleteMarker = props.hiddenByDeleteMarker;

  const presented = presentError(props.error, context);
  const label = recoveryActionLabel(presented.action);
  const handler = handlerFor(presented.action, props);

  let actions = null;
  if (props.onDismiss) {
    actions = (
      <div className="notice__actions">
        <button type="button" className="btn btn--quiet" aria-label="Dismiss the error message" onClick={props.onDismiss}>
          Dismiss
        </button>
      </div>
    );
  } else if (label && handler) {
    actions = (
      <div className="notice__actions">
        <button type="button" className="btn" onClick={handler}>
          {label}
        </button>
      </div>
    );
  }

  return (
    <div className={`notice notice--${presented.severity}`} role="alert">
      <h3 className="notice__title">{presented.title}</h3>
      <p className="notice__body">{presented.detail}</p>
      {actions}
      {presented.message !== "" && <p className="notice__message">{presented.message}</p>}
    </div>
  );
}
