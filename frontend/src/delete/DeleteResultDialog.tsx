import { escapeControlCharsExceptBreaks, truncateMiddle, type DisplayText } from "../format";
import type { DeleteFailure } from "../ipc/types";
import { Modal } from "../ui/Modal";
import { deleteScopeText } from "./DeleteConfirmDialog";
import { deleteFailureReasonText, deleteResultDescription, deleteResultTitle, type DeleteIntent, type DeleteOutcome } from "./deleteTexts";

export interface DeleteResultDialogProps {
  bucket: string;
  accountLabel: DisplayText;
  intent: DeleteIntent;
  outcome: DeleteOutcome;
  deleted: number;
  failures: readonly DeleteFailure[];
  onClose(): void;
}

const listedFailures = 50;

export function DeleteResultDialog(props: DeleteResultDialogProps) {
  const shown = props.failures.slice(0, listedFailures);
  const more = props.failures.length - shown.length;
  const footer = (
    <button type="button" className="btn btn--primary" data-autofocus onClick={props.onClose}>
      Close
    </button>
  );
  return (
    <Modal
      title={deleteResultTitle(props.outcome, props.intent)}
      description={deleteResultDescription(props.outcome, props.deleted, props.failures.length, props.intent)}
      onClose={props.onClose}
      footer={footer}
    >
      <div className="dialog__danger" data-testid="confirm-scope">
        {deleteScopeText(props.bucket, props.accountLabel)}
      </div>
      <ul className="delete__failures" data-testid="delete-failures">
        {shown.map((f, i) => (
          <li key={i}>
            <div className="details__key">
              {truncateMiddle(f.key, 160)}
              {f.versionId !== null && ` @ ${truncateMiddle(f.versionId, 16)}`}
            </div>
            <div className="delete__reason">{deleteFailureReasonText(f.reason, props.accountLabel)}</div>
            {f.message !== "" && <div className="notice__message">{escapeControlCharsExceptBreaks(f.message)}</div>}
          </li>
        ))}
      </ul>
      {more > 0 && <p className="banner__meta">and {more.toLocaleString()} more that could not be deleted.</p>}
    </Modal>
  );
}
