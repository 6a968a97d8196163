import type { ReactNode } from "react";
import { Modal } from "./Modal";

export interface ConfirmDialogProps {
  title: ReactNode;
  description?: ReactNode;
  scope: ReactNode;
  items?: readonly string[];
  children?: ReactNode;
  confirmLabel: string;
  confirmDisabled?: boolean;
  destructive?: boolean;
  hideConfirm?: boolean;
  cancelLabel?: string;
  cancelDisabled?: boolean;
  cancelDisabledReason?: string;
  onConfirm: () => void;
  onClose: () => void;
}

export function ConfirmDialog({
  title,
  description,
  scope,
  items,
  children,
  confirmLabel,
  confirmDisabled = false,
  destructive = false,
  hideConfirm = false,
  cancelLabel = "Cancel",
  cancelDisabled = false,
  cancelDisabledReason,
  onConfirm,
  onClose,
}: ConfirmDialogProps) {
  const footer = (
    <>
      <button
        type="button"
        className="btn"
        data-autofocus
        disabled={cancelDisabled}
        title={cancelDisabled ? cancelDisabledReason : undefined}
        onClick={onClose}
      >
        {cancelLabel}
      </button>
      {!hideConfirm && (
        <button
          type="button"
          className={destructive ? "btn btn--danger" : "btn btn--primary"}
          disabled={confirmDisabled}
          onClick={onConfirm}
        >
          {confirmLabel}
        </button>
      )}
    </>
  );
  return (
    <Modal title={title} description={description} onClose={onClose} closable={!cancelDisabled} footer={footer}>
      <div className="dialog__danger" data-testid="confirm-scope">
        {scope}
      </div>
      {items && items.length > 0 && (
        <ul className="details__key">
          {items.map((item, i) => (
            <li key={i}>{item}</li>
          ))}
        </ul>
      )}
      {children}
    </Modal>
  );
}
