import { useId } from "react";
import { displayText, truncateMiddle, type DisplayText } from "../format";
import type { DeletePlan } from "../ipc/types";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { deleteConfirmLabel, deleteCountText, deleteDescription, deleteTitle, phraseToType, type DeleteIntent } from "./deleteTexts";

export interface DeleteConfirmDialogProps {
  plan: DeletePlan | null;
  intent: DeleteIntent;
  bucket: string;
  accountLabel: DisplayText;
  typed: string;
  rejected: string | null;
  submitting: boolean;
  onTyped(text: string): void;
  onConfirm(): void;
  onClose(): void;
}

export const deleteScopeText = (bucket: string, accountLabel: DisplayText) => displayText`${truncateMiddle(bucket, 120)} \u00b7 ${accountLabel}`;

function emptyPlanText(plan: DeletePlan): string {
  if (plan.mode === "Versions") return "The versions you selected are not there any more. Nothing was deleted.";
  if (plan.prefixes.length > 0) return "There is nothing under what you selected \u2014 the folder is already empty. Nothing was deleted.";
  return "The objects you selected are not there any more. Nothing was deleted.";
}

export function DeleteConfirmDialog(props: DeleteConfirmDialogProps) {
  const { plan } = props;
  const phraseId = useId();
  const hintId = useId();
  const scope = deleteScopeText(props.bucket, props.accountLabel);
  if (plan === null) {
    return (
      <ConfirmDialog
        title={"Preparing to delete\u2026"}
        description="Quorvane is working out exactly which objects this would delete, so the confirmation can name them. Nothing has been deleted."
        scope={scope}
        confirmLabel=""
        hideConfirm
        onConfirm={() => {}}
        onClose={props.onClose}
      >
        <p className="visually-hidden" role="status">
          Working out what would be deleted.
        </p>
      </ConfirmDialog>
    );
  }
  if (plan.objectCount === 0) {
    return (
      <ConfirmDialog
        title="Nothing to delete"
        description={emptyPlanText(plan)}
        scope={scope}
        confirmLabel=""
        hideConfirm
        cancelLabel="Close"
        onConfirm={() => {}}
        onClose={props.onClose}
      />
    );
  }

  const phrase = phraseToType(plan, props.intent);
  const shownPhrase = phrase === null ? null : truncateMiddle(phrase, 120);
  const typeable = phrase !== null && shownPhrase === phrase;
  const phraseMissing = phrase !== null && props.typed !== phrase;
  const confirmDisabled = props.submitting || phraseMissing;
  const samples = plan.mode === "Versions" ? [...new Set(plan.sampleKeys)] : plan.sampleKeys;
  const more = plan.objectCount - plan.sampleKeys.length;

  return (
    <ConfirmDialog
      title={deleteTitle(plan, props.intent)}
      description={deleteDescription(plan, props.intent)}
      scope={scope}
      confirmLabel={props.submitting ? "Starting the delete\u2026" : deleteConfirmLabel(plan, props.intent)}
      confirmDisabled={confirmDisabled}
      destructive
      cancelDisabled={props.submitting}
      cancelDisabledReason="The delete has been requested. Use Cancel delete on the progress bar once it starts."
      onConfirm={props.onConfirm}
      onClose={props.onClose}
    >
      <p className="delete__count" data-testid="delete-count">
        {deleteCountText(plan, props.intent)}
      </p>
      {plan.prefixes.length > 0 && (
        <p className="delete__folders" data-testid="delete-folders">
          Includes everything inside{" "}
          {plan.prefixes.map((p, i) => (
            <span key={i}>
              {i > 0 && ", "}
              <span className="details__key">{truncateMiddle(p, 120)}</span>
            </span>
          ))}
          .
        </p>
      )}
      <ul className="details__key delete__samples" data-testid="delete-samples">
        {samples.map((key, i) => (
          <li key={i}>{truncateMiddle(key, 160)}</li>
        ))}
        {more > 0 && <li>and {more.toLocaleString()} more</li>}
      </ul>
      {phrase !== null && (
        <form
          className="field"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            if (!confirmDisabled) props.onConfirm();
          }}
        >
          <label className="field__label" htmlFor={phraseId}>
            Type <span className="details__key">{shownPhrase}</span> to confirm
          </label>
          <input
            id={phraseId}
            type="text"
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            disabled={props.submitting}
            aria-describedby={hintId}
            value={props.typed}
            onChange={(e) => props.onTyped(e.target.value)}
          />
          <p id={hintId} className="field__hint">
            {typeable
              ? "Exactly as shown, including capitals."
              : "This name contains characters that cannot be shown as they are, so it cannot be typed from what is above. Cancel and select the objects inside the folder instead."}
          </p>
        </form>
      )}
      {props.rejected !== null && (
        <p className="delete__rejected" role="alert" data-testid="delete-rejected">
          That did not match, so nothing was deleted. Type the confirmation exactly as shown and try again.{" "}
          {truncateMiddle(props.rejected, 400)}
        </p>
      )}
      {props.submitting && (
        <p className="visually-hidden" role="status">
          Starting the delete. This cannot be cancelled here; the progress bar will offer Cancel delete.
        </p>
      )}
    </ConfirmDialog>
  );
}
