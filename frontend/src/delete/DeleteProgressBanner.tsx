import type { DisplayText } from "../format";
import { formatCount, toPercent } from "../format";
import { deleteScopeText } from "./DeleteConfirmDialog";
import { deleteProgressTitle, deleteWords, type DeleteIntent } from "./deleteTexts";

export interface DeleteProgressBannerProps {
  bucket: string;
  accountLabel: DisplayText;
  intent: DeleteIntent;
  deleted: number;
  failed: number;
  total: number;
  cancelling: boolean;
  onCancel(): void;
}

export function deleteProgressText(p: Pick<DeleteProgressBannerProps, "deleted" | "failed" | "total" | "intent">) {
  const w = deleteWords(p.intent);
  const done = (p.deleted + p.failed).toLocaleString();
  return `${done} of ${formatCount(p.total, w.noun)}`;
}

export function DeleteProgressBanner(props: DeleteProgressBannerProps) {
  const w = deleteWords(props.intent);
  const d = deleteProgressText(props);
  const restore = w.action === "restore";
  const valueText = props.cancelling ? `Stopping, ${d}` : `${restore ? "Removing" : "Deleting"}, ${d}`;
  const percent = props.total > 0 ? toPercent((props.deleted + props.failed) / props.total) : null;
  const line = props.failed > 0 ? `${d} \u00b7 ${formatCount(props.failed, w.noun)} refused` : d;
  return (
    <div className="banner" data-testid="delete-status">
      <div className="banner__body">
        <p className="banner__title">{props.cancelling ? "Stopping the delete\u2026" : deleteProgressTitle(props.total, props.intent)}</p>
        <p className="banner__meta">{deleteScopeText(props.bucket, props.accountLabel)}</p>
      </div>
      <div
        className="banner__progress"
        role="progressbar"
        aria-label="Delete progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
        aria-valuetext={valueText}
      >
        {/* The fill's width is set through the style object, which the page's policy allows. */}
        <div style={{ width: percent === null ? "100%" : `${percent}%`, height: "100%", background: "var(--accent)", opacity: percent === null ? 0.4 : 1 }} />
      </div>
      <p className="banner__meta">{line}</p>
      <p className="visually-hidden" role="status">
        {valueText}
      </p>
      <div className="banner__actions">
        <button type="button" className="btn" disabled={props.cancelling} onClick={props.onCancel}>
          {props.cancelling ? "Stopping\u2026" : "Cancel delete"}
        </button>
      </div>
    </div>
  );
}
