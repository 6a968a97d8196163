import type { MouseEvent } from "react";
import { accountLabelById, formatBytesOf, formatDuration, formatNumber, formatRate, ownText, toPercent, truncateMiddle, type DisplayText, type LabelledAccount } from "../format";
import { Icon } from "../ui/Icon";
import { moveFailureText, shownVerification } from "./moveOutcomes";
import { actionLabels, directionLabels, stateText, transferActions } from "./transferTexts";
import type { TransferRow } from "./transferStore";
import type { TransferAction } from "./transferTypes";

export const sectionRowLimit = 200;

/** `pointer` is true for a click made with a pointer (a click count above 0). */
export type RowActionHandler = (action: TransferAction, transferId: string, pointer: boolean) => void;
export type RowResolveHandler = (transferId: string, pointer: boolean) => void;

interface RowHandlers {
  accounts: readonly LabelledAccount[];
  onAction: RowActionHandler;
  onResolve: RowResolveHandler;
  register: (transferId: string, element: HTMLElement | null) => void;
}

export interface TransferSectionProps extends RowHandlers {
  title: string;
  items: readonly TransferRow[];
}

export function TransferSection({ title, items, ...handlers }: TransferSectionProps) {
  if (items.length === 0) return null;
  const shown = items.slice(0, sectionRowLimit);
  const count = formatNumber(items.length);
  return (
    <section className="transfers__section" aria-label={`${title} (${count})`}>
      <h3 className="transfers__section-title">
        {title} <span className="transfers__count">{count}</span>
      </h3>
      <ul className="transfers__list">
        {shown.map((item, i) => (
          <TransferListItem key={item.transferId} item={item} position={i + 1} setSize={items.length} {...handlers} />
        ))}
      </ul>
      {items.length > shown.length && (
        <p className="transfers__capped">
          Showing the first {formatNumber(sectionRowLimit)} of {count}; {formatNumber(items.length - shown.length)} more not
          listed.
        </p>
      )}
    </section>
  );
}

export interface TransferListItemProps extends RowHandlers {
  item: TransferRow;
  position: number;
  setSize: number;
}

const labelFor = (accounts: readonly LabelledAccount[], id: string): DisplayText =>
  accountLabelById(accounts, id) ?? ownText("Account no longer configured");

export function TransferListItem({ item, position, setSize, accounts, onAction, onResolve, register }: TransferListItemProps) {
  const state = stateText(item);
  const direction = directionLabels[item.direction] ?? item.direction;
  const keyText = truncateMiddle(item.key, 160);
  const account = labelFor(accounts, item.accountContextId);
  const copyLike = item.direction === "Copy" || item.direction === "Move";
  const known = item.bytesTotal != null && item.bytesTotal > 0;
  const percent = known ? toPercent(item.bytesDone / (item.bytesTotal as number)) : null;
  // A cancel the user asked for is said by the row's state, not in the error colour.
  const asked = item.state === "Cancelled" && item.error?.kind === "Cancelled";
  const error = moveFailureText(item) ?? (asked ? null : (item.error?.message ?? null));
  const verification = shownVerification(item);
  const pointer = (event: MouseEvent) => event.detail > 0;

  let place;
  if (copyLike && item.destination) {
    const dest = item.destination;
    const destAccount = labelFor(accounts, dest.accountContextId);
    const to = `${truncateMiddle(dest.bucket, 80)}/${truncateMiddle(dest.key, 120)}`;
    const route =
      destAccount === account
        ? `${account} \u00B7 ${truncateMiddle(item.bucket, 80)} \u2192 ${to}`
        : `${account} \u00B7 ${truncateMiddle(item.bucket, 80)} \u2192 ${destAccount} \u00B7 ${to}`;
    place = (
      <div className="transfers__route" data-testid="transfer-route">
        {route}
      </div>
    );
  } else {
    place = (
      <>
        <div className="transfers__account">
          {account} {"\u00B7"} {truncateMiddle(item.bucket, 80)}
        </div>
        {item.localPath != null && <div className="transfers__path">{truncateMiddle(item.localPath, 160)}</div>}
      </>
    );
  }

  let progress = formatBytesOf(item.bytesDone, item.bytesTotal);
  if (item.state === "Running") {
    progress += ` \u00B7 ${formatRate(item.bytesPerSec)}`;
    if (item.etaSecs != null) progress += ` \u00B7 ${formatDuration(item.etaSecs)} left`;
  }
  const allAcross = item.state === "Paused" && !item.pausing && item.bytesTotal != null && item.bytesDone >= item.bytesTotal;
  const barred = item.state === "Running" || item.state === "Paused" || item.state === "Retrying";

  return (
    <li
      ref={(el) => register(item.transferId, el)}
      className="transfers__row"
      aria-posinset={position}
      aria-setsize={setSize}
      data-testid="transfer-row"
      data-state={item.state}
    >
      <span className={`transfers__state transfers__state--${state.modifier}`}>
        <Icon name={state.icon} size="sm" /> {state.label}
      </span>
      <div>
        <div className="transfers__key" title={keyText}>
          <span className="transfers__direction">{direction}</span> {keyText}
        </div>
        {place}
        {item.remappedLocalName != null && (
          <div className="transfers__remapped">Saved locally as {truncateMiddle(item.remappedLocalName, 120)}</div>
        )}
        <div className="transfers__progress">
          <span className="transfers__hint">{progress}</span>
          {barred && (
            <div
              className="transfers__bar-track"
              role="progressbar"
              aria-label={`${direction} of ${keyText}`}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={percent ?? undefined}
              aria-valuetext={percent == null ? `${state.label}, size unknown` : `${state.label}, ${percent}%`}
            >
              <div
                className={percent == null ? "transfers__bar-fill transfers__bar-fill--unknown" : "transfers__bar-fill"}
                style={percent == null ? undefined : { width: `${percent}%` }}
              />
            </div>
          )}
        </div>
        {allAcross && <div className="transfers__hint">All the bytes are across {"\u2014"} resume to finish it.</div>}
        {item.state === "NeedsDecision" && item.conflict && (
          <div className="transfers__conflict">{truncateMiddle(item.conflict.target, 160)} already exists.</div>
        )}
        {error != null && (
          <div className="transfers__error" data-testid="transfer-error">
            {truncateMiddle(error, 600)}
          </div>
        )}
        {verification && (
          <div className="transfers__hint" data-testid="transfer-verification">
            The copy was checked against the original{" "}
            {verification.method === "Checksum" ? `by ${truncateMiddle(verification.algorithm, 20)} checksum` : "by size only"}.
          </div>
        )}
      </div>
      <div className="transfers__actions">
        {item.state === "NeedsDecision" && !item.cancelling && (
          <button type="button" className="btn btn--primary btn--small" onClick={(e) => onResolve(item.transferId, pointer(e))}>
            Resolve{"\u2026"}
          </button>
        )}
        {transferActions(item).map((action) => (
          <button
            key={action}
            type="button"
            className="btn btn--small"
            aria-label={`${actionLabels[action]} ${direction.toLowerCase()} of ${keyText}`}
            onClick={(e) => onAction(action, item.transferId, pointer(e))}
          >
            {actionLabels[action]}
          </button>
        ))}
      </div>
    </li>
  );
}
