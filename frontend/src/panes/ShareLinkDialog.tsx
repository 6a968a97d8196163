import { useEffect, useRef, useState } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import type { RecoveryAction } from "../errors/presentError";
import { formatDateTime, presignExpiryChoices, truncateMiddle, type DisplayText } from "../format";
import { objectsPresignGet } from "../ipc/commands";
import { toCoreError, type CoreError } from "../ipc/errors";
import type { AccountStatus, PresignedGetUrl } from "../ipc/types";
import { Modal } from "../ui/Modal";

export interface ShareLinkDialogProps {
  accountContextId: string;
  accountLabel: DisplayText;
  accountStatus?: AccountStatus;
  accountLastConnectedAt?: number | null;
  /** The account's custom endpoint, named in errors instead of AWS. */
  accountEndpoint?: string | null;
  bucket: string;
  objectKey: string;
  onRecover?: (action: RecoveryAction) => void;
  onClose(): void;
  writeClipboard?: (text: string) => Promise<void>;
}

const defaultLifetime = 900;
const systemClipboard = (text: string) => navigator.clipboard.writeText(text);

export function ShareLinkDialog(props: ShareLinkDialogProps) {
  const [lifetime, setLifetime] = useState(defaultLifetime);
  const [link, setLink] = useState<PresignedGetUrl | null>(null);
  const [shown, setShown] = useState(false);
  const [copied, setCopied] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<CoreError | null>(null);
  const write = props.writeClipboard ?? systemClipboard;
  // A link asked for under a lifetime the user has since changed is not the link now wanted.
  const generation = useRef(0);
  // The Create link button goes once the link is there; the focus moves on to what comes next.
  const copyButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (link) copyButton.current?.focus();
  }, [link]);

  const create = () => {
    const gen = ++generation.current;
    setError(null);
    setCopied(false);
    setRunning(true);
    objectsPresignGet({ accountContextId: props.accountContextId, bucket: props.bucket, key: props.objectKey, expiresInSecs: lifetime }).then(
      (reply) => {
        if (gen !== generation.current) return;
        setRunning(false);
        setLink(reply);
      },
      (err) => {
        if (gen !== generation.current) return;
        setRunning(false);
        setError(toCoreError(err));
      },
    );
  };

  const copy = () => {
    if (!link) return;
    const gen = generation.current;
    write(link.url).then(
      () => gen === generation.current && setCopied(true),
      () => gen === generation.current && setShown(true),
    );
  };

  return (
    <Modal
      title="Create a shareable link"
      description="Anyone with this link can download the object until it expires, without signing in to AWS. Share it like a password."
      onClose={props.onClose}
      footer={
        <button type="button" className="btn" data-autofocus onClick={props.onClose}>
          Done
        </button>
      }
    >
      {error && (
        <ErrorNotice
          error={error}
          accountLabel={props.accountLabel}
          accountStatus={props.accountStatus}
          accountLastConnectedAt={props.accountLastConnectedAt}
          accountEndpoint={props.accountEndpoint}
          onRetry={create}
          onRecover={props.onRecover}
        />
      )}
      <dl className="kv">
        <dt>Account</dt>
        <dd data-testid="presign-account">{props.accountLabel}</dd>
        <dt>Bucket</dt>
        <dd>{truncateMiddle(props.bucket, 120)}</dd>
        <dt>Object</dt>
        <dd className="details__key">{truncateMiddle(props.objectKey, 300)}</dd>
      </dl>
      <label className="field">
        <span className="field__label">Link expires in</span>
        <select
          value={lifetime}
          onChange={(e) => {
            generation.current++;
            setRunning(false);
            setLifetime(Number(e.target.value));
            setLink(null);
            setShown(false);
            setCopied(false);
          }}
        >
          {presignExpiryChoices.map((c) => (
            <option key={c.seconds} value={c.seconds}>
              {c.label}
            </option>
          ))}
        </select>
      </label>
      {link === null ? (
        <div className="dialog__actions">
          <button type="button" className="btn btn--primary" disabled={running} onClick={create}>
            {running ? "Creating…" : "Create link"}
          </button>
        </div>
      ) : (
        <>
          <label className="field">
            <span className="field__label">Link</span>
            <input type={shown ? "text" : "password"} readOnly value={link.url} data-testid="presign-url" />
            <span className="field__hint">Valid until {formatDateTime(link.expiresAt)}.</span>
          </label>
          <div className="dialog__actions">
            <button type="button" className="btn" onClick={() => setShown((s) => !s)}>
              {shown ? "Hide link" : "Show link"}
            </button>
            <button ref={copyButton} type="button" className="btn btn--primary" onClick={copy}>
              Copy link
            </button>
          </div>
          <p role="status">{copied ? "Copied to the clipboard." : ""}</p>
        </>
      )}
    </Modal>
  );
}
