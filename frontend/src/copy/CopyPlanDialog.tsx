import { useState } from "react";
import { formatBytes, formatNumber, truncateMiddle } from "../format";
import type { CopyPlan, VersioningState } from "../ipc/types";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { Modal } from "../ui/Modal";
import {
  copyPlanDescription,
  copyPlanTitle,
  copyPolicies,
  copyReplaceText,
  existingGroupText,
  moveRemovalText,
  relayNoticeText,
  sampleKeyLimit,
  sentTooltip,
  unavailableNoticeText,
  type CopyConflictPolicy,
  type CopyOperation,
} from "./copyTexts";

export interface CopyPlanDialogProps {
  plan: CopyPlan | null;
  operation: CopyOperation;
  sourceVersioning?: VersioningState | null;
  sourceLabel: string;
  destinationLabel: string;
  pickedCount: number;
  policy: CopyConflictPolicy;
  onPolicyChange(policy: CopyConflictPolicy): void;
  submitting: boolean;
  onConfirm(overwriteConfirmed: boolean): void;
  onClose(): void;
}

export function CopyPlanDialog(props: CopyPlanDialogProps) {
  const { plan, submitting, policy } = props;
  const operation: CopyOperation = plan?.operation ?? props.operation;
  const move = operation === "Move";
  const [replacing, setReplacing] = useState(false);
  const sent = submitting ? sentTooltip(operation) : undefined;

  if (replacing && plan) {
    const text = copyReplaceText(operation, plan.existingAtDestination, props.sourceLabel, props.sourceVersioning);
    return (
      <ConfirmDialog
        title={text.title}
        description={text.description}
        scope={props.destinationLabel}
        items={[text.item]}
        confirmLabel={text.confirmLabel}
        destructive
        confirmDisabled={submitting}
        cancelDisabled={submitting}
        cancelDisabledReason={sent}
        onConfirm={() => props.onConfirm(true)}
        onClose={() => setReplacing(false)}
      />
    );
  }

  const confirm = () => {
    if (policy === "Overwrite") setReplacing(true);
    else props.onConfirm(false);
  };
  const shownKeys = plan ? plan.sampleKeys.slice(0, sampleKeyLimit) : [];
  const more = plan ? plan.objectCount - shownKeys.length : 0;

  return (
    <Modal
      title={copyPlanTitle(operation, plan, props.pickedCount)}
      description={copyPlanDescription(operation, plan)}
      onClose={props.onClose}
      closable={!submitting}
      width="wide"
      footer={
        <>
          <button type="button" className="btn" data-autofocus disabled={submitting} title={sent} onClick={props.onClose}>
            Cancel
          </button>
          <button
            type="button"
            className={move ? "btn btn--danger" : "btn btn--primary"}
            disabled={!plan || submitting}
            onClick={confirm}
          >
            {policy === "Overwrite" ? "Continue\u2026" : operation}
          </button>
        </>
      }
    >
      <div className={move ? "dialog__danger" : "dialog__scope"} data-testid="copy-scope">
        <dl className="kv kv--tight">
          <dt>{move ? "Move out of" : "From"}</dt>
          <dd data-testid="copy-source">{props.sourceLabel}</dd>
          <dt>To</dt>
          <dd data-testid="copy-destination">{props.destinationLabel}</dd>
        </dl>
      </div>
      {!plan && <p role="status">Working out what will be {move ? "moved" : "copied"}{"\u2026"}</p>}
      {plan && (
        <>
          <dl className="kv">
            <dt>Objects</dt>
            <dd data-testid="copy-object-count">{formatNumber(plan.objectCount)}</dd>
            <dt>Total size</dt>
            <dd data-testid="copy-total-bytes">{formatBytes(plan.totalBytes)}</dd>
            {plan.existingAtDestination > 0 && (
              <>
                <dt>Already at the destination</dt>
                <dd data-testid="copy-existing">{formatNumber(plan.existingAtDestination)}</dd>
              </>
            )}
          </dl>
          {move && (
            <div className="notice notice--warning" data-testid="move-removal-notice">
              <p className="notice__body">{moveRemovalText(props.sourceVersioning)}</p>
            </div>
          )}
          {plan.route === "ViaThisComputer" && (
            <div className="notice notice--warning" data-testid="copy-relay-notice">
              <p className="notice__body">{relayNoticeText(plan)}</p>
            </div>
          )}
          {plan.unavailableCount > 0 && (
            <div className="notice notice--warning" data-testid="copy-unavailable-notice">
              <p className="notice__body">{unavailableNoticeText(operation, plan.unavailableCount)}</p>
            </div>
          )}
          {shownKeys.length > 0 && (
            <ul className="details__key" data-testid="copy-sample-keys">
              {shownKeys.map((key, i) => (
                <li key={i}>{truncateMiddle(key, 160)}</li>
              ))}
              {more > 0 && <li>and {formatNumber(more)} more</li>}
            </ul>
          )}
          {plan.existingAtDestination > 0 && (
            <fieldset className="fieldset" role="radiogroup" data-testid="copy-conflict-policy">
              <legend>{existingGroupText(plan.existingAtDestination)}</legend>
              {copyPolicies.map((p) => (
                <label key={p.value} className="field field--check">
                  <input
                    type="radio"
                    name="copy-conflict-policy"
                    value={p.value}
                    checked={policy === p.value}
                    disabled={submitting}
                    onChange={() => props.onPolicyChange(p.value)}
                  />
                  <span>
                    {p.label}
                    <br />
                    <span className="field__hint">{move ? p.moveHint : p.copyHint}</span>
                  </span>
                </label>
              ))}
            </fieldset>
          )}
        </>
      )}
    </Modal>
  );
}
