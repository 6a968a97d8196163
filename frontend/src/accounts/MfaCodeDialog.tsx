import { useEffect, useState, type FormEvent } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import { truncateMiddle, type DisplayText } from "../format";
import { toCoreError, type CoreError } from "../ipc/errors";
import type { AccountView } from "../ipc/types";
import { Modal } from "../ui/Modal";
import { TextField } from "./Field";
import { useSubmitMfa } from "./useAccountCommands";

export interface MfaCodeDialogProps {
  accountContextId: string;
  mfaSerial: string;
  accountLabel: DisplayText;
  onClose: () => void;
  onConnected: (account: AccountView) => void;
}

export function MfaCodeDialog({ accountContextId, mfaSerial, accountLabel, onClose, onConnected }: MfaCodeDialogProps) {
  const [code, setCode] = useState("");
  const [error, setError] = useState<CoreError | null>(null);
  const submit = useSubmitMfa();
  const tokenCode = code.trim();

  // The code lives only in the field; it goes when the dialog goes.
  useEffect(() => () => setCode(""), []);

  const onSubmit = async (event: FormEvent) => {
    event.preventDefault();
    if (submit.isPending || tokenCode === "") return;
    setError(null);
    try {
      const account = await submit.run({ accountContextId, tokenCode });
      setCode("");
      onConnected(account);
      onClose();
    } catch (err) {
      setCode("");
      setError(toCoreError(err));
    }
  };

  return (
    <Modal
      title="Enter your MFA code"
      description={<>{accountLabel} needs a one-time code before Quorvane can connect.</>}
      onClose={onClose}
    >
      <form onSubmit={(e) => void onSubmit(e)} noValidate>
        {error && <ErrorNotice error={error} accountLabel={accountLabel} />}
        <TextField
          label="Code from your MFA device"
          hint={<>Device: {truncateMiddle(mfaSerial, 120)}</>}
          value={code}
          onValue={setCode}
          inputMode="numeric"
          autoComplete="one-time-code"
          spellCheck={false}
          data-autofocus
        />
        <div className="dialog__actions">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="btn btn--primary" disabled={submit.isPending || tokenCode === ""}>
            {submit.isPending ? "Checking…" : "Connect"}
          </button>
        </div>
      </form>
    </Modal>
  );
}
