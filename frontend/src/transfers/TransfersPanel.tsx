import { useCallback, useEffect, useId, useRef, useState } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import { formatBytesOf, formatDuration, formatRate, toPercent, type LabelledAccount } from "../format";
import type { CoreError } from "../ipc/errors";
import { Icon } from "../ui/Icon";
import { moveOutcome, moveOutcomeCountText, type MoveOutcome } from "./moveOutcomes";
import { MoveResultNotice, RemappedNamesNotice, type MoveResult } from "./TransferNotices";
import { TransferSection } from "./TransferSection";
import { transfersSummaryText } from "./transferTexts";
import type { TransferRow, TransferSnapshot } from "./transferStore";
import type { TransferAction } from "./transferTypes";
import { useReflowGuard } from "./useReflowGuard";

export const reflowMessage = "The list moved as you clicked, so nothing was sent. Check the row and try again.";
export const reflowMessageMs = 5000;

export interface TransfersPanelProps {
  queue: TransferSnapshot;
  error: CoreError | null;
  loading: boolean;
  actionError: CoreError | null;
  onDismissActionError(): void;
  accounts: readonly LabelledAccount[];
  expanded: boolean;
  onToggle(): void;
  onAction(action: TransferAction, transferId: string): void;
  onResolve(transferId: string): void;
  onClearFinished(): void;
  shortcutHint?: string;
  shortcutKeys?: string;
  moveResults: readonly MoveResult[];
  onDismissMoveResult?: (batchId: string) => void;
}

interface Focus {
  batchId: string;
  outcome: MoveOutcome;
}

export function TransfersPanel(props: TransfersPanelProps) {
  const { queue, expanded, moveResults } = props;
  const bodyId = useId();
  const [body, setBody] = useState<HTMLDivElement | null>(null);
  const guard = useReflowGuard(body);
  const [focus, setFocus] = useState<Focus | null>(null);
  const [refusedAt, setRefusedAt] = useState<number | null>(null);
  const refusalTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearRefusal = useCallback(() => {
    if (refusalTimer.current) clearTimeout(refusalTimer.current);
    refusalTimer.current = null;
    setRefusedAt(null);
  }, []);
  useEffect(() => () => {
    if (refusalTimer.current) clearTimeout(refusalTimer.current);
  }, []);

  // Collapsing forgets the outcome filter and the refusal.
  useEffect(() => {
    if (!expanded) {
      setFocus(null);
      clearRefusal();
    }
  }, [expanded, clearRefusal]);

  const focusedResult = focus ? moveResults.find((r) => r.batchId === focus.batchId) ?? null : null;
  useEffect(() => {
    if (focus && !focusedResult) setFocus(null);
  }, [focus, focusedResult]);

  const accepted = (transferId: string, pointer: boolean) => {
    if (pointer && guard.movedRecently(transferId)) {
      if (refusalTimer.current) clearTimeout(refusalTimer.current);
      setRefusedAt(Date.now());
      refusalTimer.current = setTimeout(() => {
        refusalTimer.current = null;
        setRefusedAt(null);
      }, reflowMessageMs);
      return false;
    }
    clearRefusal();
    return true;
  };
  const onAction = (action: TransferAction, transferId: string, pointer: boolean) => {
    if (accepted(transferId, pointer)) props.onAction(action, transferId);
  };
  const onResolve = (transferId: string, pointer: boolean) => {
    if (accepted(transferId, pointer)) props.onResolve(transferId);
  };

  const summary = transfersSummaryText(queue);
  const { aggregate } = queue;
  const percent = toPercent(aggregate.fraction);
  const disclosure = expanded ? "disclosure-expanded" : "disclosure-collapsed";

  let shown = (rows: readonly TransferRow[]) => rows;
  if (focus && focusedResult) {
    const ids = new Set(focusedResult.transferIds);
    shown = (rows) => rows.filter((r) => ids.has(r.transferId) && moveOutcome(r) === focus.outcome);
  }
  const sectionProps = { accounts: props.accounts, onAction, onResolve, register: guard.register };

  let content;
  if (props.error) content = <ErrorNotice error={props.error} />;
  else if (props.loading) content = <p className="transfers__empty">Loading transfers{"\u2026"}</p>;
  else if (aggregate.totalCount === 0) {
    content = (
      <p className="transfers__empty">No transfers yet. Drop files onto the object list to upload, or use Download on a selection.</p>
    );
  } else {
    content = (
      <>
        {focus && focusedResult && (
          <div className="transfers__filter" role="status" data-testid="transfers-filter">
            <span>Showing {moveOutcomeCountText(focus.outcome, focusedResult.counts[focus.outcome])} from one move.</span>
            <button type="button" className="btn btn--quiet btn--small" onClick={() => setFocus(null)}>
              Show all transfers
            </button>
          </div>
        )}
        <TransferSection title="Needs attention" items={shown(queue.attention)} {...sectionProps} />
        <TransferSection title="In progress" items={shown(queue.active)} {...sectionProps} />
        <TransferSection title="Finished" items={shown(queue.finished)} {...sectionProps} />
      </>
    );
  }

  return (
    <section className="transfers" aria-label="Transfers" data-testid="transfers-panel">
      <h2 className="visually-hidden">Transfers</h2>
      <div className="transfers__bar">
        <button
          type="button"
          className="btn btn--quiet transfers__toggle"
          aria-expanded={expanded}
          aria-controls={bodyId}
          title={props.shortcutHint ? `Transfers (${props.shortcutHint})` : undefined}
          aria-keyshortcuts={props.shortcutHint ? props.shortcutKeys ?? props.shortcutHint : undefined}
          onClick={props.onToggle}
        >
          <Icon name={disclosure} size="sm" /> Transfers
        </button>
        <span className="transfers__summary">{summary}</span>
        {aggregate.activeCount > 0 && (
          <div
            className="transfers__aggregate"
            role="progressbar"
            aria-label="Overall transfer progress"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent ?? undefined}
            aria-valuetext={
              percent == null
                ? "Progress unknown: not every transfer has a known size."
                : `${percent}%, ${formatBytesOf(aggregate.bytesDone, aggregate.bytesTotal)}`
            }
          >
            <div
              className={percent == null ? "transfers__aggregate-fill transfers__aggregate-fill--unknown" : "transfers__aggregate-fill"}
              style={percent == null ? undefined : { width: `${percent}%` }}
            />
          </div>
        )}
        {aggregate.activeCount > 0 && aggregate.runningCount > 0 && (
          <span className="transfers__rate">
            {formatRate(aggregate.bytesPerSec)}
            {aggregate.etaSecs != null && ` \u00B7 ${formatDuration(aggregate.etaSecs)} left`}
          </span>
        )}
        <span className="titlebar__spacer" />
        {aggregate.clearableCount > 0 && (
          <button type="button" className="btn btn--quiet transfers__clear" onClick={props.onClearFinished}>
            Clear finished
          </button>
        )}
      </div>
      <p className="visually-hidden" role="status">
        {summary}
      </p>
      <p className="transfers__reflow" role="status" data-testid={refusedAt != null ? "reflow-guard" : undefined}>
        {refusedAt != null ? reflowMessage : ""}
      </p>
      {expanded && (
        <div className="transfers__body" id={bodyId} ref={setBody}>
          {props.actionError && <ErrorNotice error={props.actionError} onDismiss={props.onDismissActionError} />}
          {queue.remapped.length > 0 && <RemappedNamesNotice items={queue.remapped} />}
          {moveResults.map((result) => (
            <MoveResultNotice
              key={result.batchId}
              result={result}
              focused={focus?.batchId === result.batchId ? focus.outcome : null}
              onFocus={(outcome) =>
                setFocus((f) => (f?.batchId === result.batchId && f.outcome === outcome ? null : { batchId: result.batchId, outcome }))
              }
              onDismiss={props.onDismissMoveResult ? () => props.onDismissMoveResult?.(result.batchId) : undefined}
            />
          ))}
          {content}
        </div>
      )}
    </section>
  );
}
