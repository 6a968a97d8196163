import { useState } from "react";
import { formatBytes, formatDateTime, truncateMiddle } from "../format";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { Modal } from "../ui/Modal";
import {
  applyToAllText,
  conflictChoices,
  conflictDescription,
  conflictExisting,
  conflictIncoming,
  conflictScopeLabel,
  conflictTitle,
  replaceConfirmation,
} from "./conflictTexts";
import type { TransferRow } from "./transferStore";
import type { ConflictDecision } from "./transferTypes";

export interface ConflictAnswer {
  decision: ConflictDecision;
  applyToAll: boolean;
  transferIds?: string[];
  overwriteConfirmed: boolean;
}

export interface TransferConflictDialogProps {
  item: TransferRow;
  accountLabel: string;
  destinationLabel?: string | null;
  applyToAllIds: readonly string[];
  applyToAllScopes?: readonly string[];
  onResolve(answer: ConflictAnswer): void;
  onClose(): void;
}

/** Keyed by the transfer in the caller, so each transfer starts at step 1 with Skip. */
export function TransferConflictDialog(props: TransferConflictDialogProps) {
  const { item, applyToAllIds } = props;
  const [choice, setChoice] = useState<ConflictDecision>("Skip");
  const [all, setAll] = useState(false);
  const [confirming, setConfirming] = useState(false);

  const existing = conflictExisting(item);
  const replaceOffered = existing != null;
  const offerAll = applyToAllIds.length > 1;
  const applyAll = offerAll && all;
  const scope = conflictScopeLabel(item, props);
  const choices = conflictChoices.filter((c) => c.value !== "Overwrite" || replaceOffered);
  const target = applyAll ? { applyToAll: true, transferIds: [...applyToAllIds] } : { applyToAll: false };

  if (confirming && existing != null) {
    const t = applyAll ? applyToAllIds.length : 1;
    const scopes = applyAll && props.applyToAllScopes && props.applyToAllScopes.length > 0 ? props.applyToAllScopes : [scope];
    const text = replaceConfirmation(item, t, scopes, existing);
    return (
      <ConfirmDialog
        title={text.title}
        description={text.description}
        scope={text.scope}
        items={text.items}
        confirmLabel={text.confirmLabel}
        onConfirm={() => props.onResolve({ decision: "Overwrite", ...target, overwriteConfirmed: true })}
        onClose={() => setConfirming(false)}
      />
    );
  }

  const chosen = choice === "Overwrite" && !replaceOffered ? "Skip" : choice;
  const submit = () => {
    if (chosen === "Overwrite") setConfirming(true);
    else props.onResolve({ decision: chosen, ...target, overwriteConfirmed: false });
  };
  const conflict = item.conflict;

  return (
    <Modal
      title={conflictTitle(item)}
      description={conflictDescription(item)}
      onClose={props.onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn--primary" onClick={submit}>
            {chosen === "Overwrite" ? "Continue\u2026" : "Apply"}
          </button>
        </>
      }
    >
      <div className="dialog__danger" data-testid="confirm-scope">
        {scope}
      </div>
      <dl className="kv">
        <dt>Existing</dt>
        <dd data-testid="conflict-existing">{existing != null ? truncateMiddle(existing, 160) : "Not known"}</dd>
        <dt>Its size</dt>
        <dd data-testid="conflict-existing-size">{conflict?.existingSize != null ? formatBytes(conflict.existingSize) : "\u2014"}</dd>
        <dt>Last modified</dt>
        <dd data-testid="conflict-existing-modified">{formatDateTime(conflict?.existingModified ?? null)}</dd>
        <dt>Incoming</dt>
        <dd data-testid="conflict-incoming">{truncateMiddle(conflictIncoming(item), 160)}</dd>
      </dl>
      <fieldset className="fieldset" role="radiogroup" data-testid="conflict-decision">
        <legend>What should Quorvane do?</legend>
        {choices.map((c, i) => (
          <label key={c.value} className="field field--check">
            <input
              type="radio"
              name="conflict-decision"
              value={c.value}
              checked={chosen === c.value}
              data-autofocus={i === 0 ? true : undefined}
              onChange={() => setChoice(c.value)}
            />
            <span>
              {c.label}
              <br />
              <span className="field__hint">{c.hint}</span>
            </span>
          </label>
        ))}
        {!replaceOffered && (
          <p className="field__hint" data-testid="conflict-no-replace">
            This transfer does not say which object it would replace, so Replace is not offered. Skip or Keep both, then try the copy
            again.
          </p>
        )}
      </fieldset>
      {offerAll && (
        <label className="field field--check">
          <input type="checkbox" checked={all} onChange={(e) => setAll(e.target.checked)} />
          <span>{applyToAllText(applyToAllIds.length, item)}</span>
        </label>
      )}
    </Modal>
  );
}
