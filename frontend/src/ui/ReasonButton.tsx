import { useId } from "react";

export interface ReasonButtonProps {
  label: string;
  reason?: string | null;
  onClick: () => void;
}

/** Stays focusable while it cannot act, and says why. */
export function ReasonButton({ label, reason, onClick }: ReasonButtonProps) {
  const reasonId = useId();
  if (reason) {
    return (
      <>
        <button type="button" className="btn btn--small" aria-disabled="true" aria-describedby={reasonId} title={reason}>
          {label}
        </button>
        <span id={reasonId} className="visually-hidden">
          {reason}
        </span>
      </>
    );
  }
  return (
    <button type="button" className="btn btn--small" onClick={onClick}>
      {label}
    </button>
  );
}
