import { formatCount, formatNumber, truncateMiddle } from "../format";
import { moveOutcomeCountText, moveOutcomes, moveSummaryText, type MoveOutcome, type MoveOutcomeCounts } from "./moveOutcomes";
import type { TransferRow } from "./transferStore";

export interface MoveResult {
  batchId: string;
  transferIds: string[];
  counts: MoveOutcomeCounts;
  sourceChangeAsserted: boolean;
  destinationLabel: string;
}

export interface MoveResultNoticeProps {
  result: MoveResult;
  focused: MoveOutcome | null;
  onFocus(outcome: MoveOutcome): void;
  onDismiss?: () => void;
}

export const remappedLineLimit = 200;

export function MoveResultNotice({ result, focused, onFocus, onDismiss }: MoveResultNoticeProps) {
  const { counts } = result;
  const all = moveOutcomes.reduce((sum, o) => sum + counts[o], 0);
  const good = counts.moved + counts.sourceAlreadyGone;
  const objects = formatCount(all, "object");
  const title =
    good === all
      ? `Moved ${objects} to ${result.destinationLabel}`
      : `Moved ${formatNumber(good)} of ${objects} to ${result.destinationLabel}`;
  const body = moveSummaryText(counts, result.sourceChangeAsserted);
  return (
    <div className={good === all ? "notice" : "notice notice--warning"} role="status" data-testid="move-result-notice">
      <p className="notice__title">{title}</p>
      {body != null && <p className="notice__body">{body}</p>}
      <div className="notice__counts">
        {moveOutcomes
          .filter((o) => counts[o] > 0)
          .map((o) => (
            <button key={o} type="button" className="btn btn--inline" aria-pressed={focused === o} onClick={() => onFocus(o)}>
              {moveOutcomeCountText(o, counts[o])}
            </button>
          ))}
      </div>
      {onDismiss && (
        <div className="notice__actions">
          <button
            type="button"
            className="btn btn--quiet"
            aria-label={`Dismiss the summary of the move to ${result.destinationLabel}`}
            onClick={onDismiss}
          >
            Dismiss
          </button>
        </div>
      )}
    </div>
  );
}

export function RemappedNamesNotice({ items }: { items: readonly TransferRow[] }) {
  const title =
    items.length === 1 ? "One object was saved under a different name" : `${formatNumber(items.length)} objects were saved under different names`;
  return (
    <div className="notice notice--warning" role="status" data-testid="remapped-notice">
      <p className="notice__title">{title}</p>
      <p className="notice__body">
        These object keys cannot be used as file names on this system, so Quorvane saved them under portable names. The objects in S3
        are unchanged.
      </p>
      <ul className="notice__list">
        {items.slice(0, remappedLineLimit).map((item) => (
          <li key={item.transferId}>
            {truncateMiddle(item.key, 120)} {"\u2192"} {truncateMiddle(item.localPath ?? "", 160)}
          </li>
        ))}
      </ul>
    </div>
  );
}
