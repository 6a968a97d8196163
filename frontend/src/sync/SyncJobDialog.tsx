import { useId, useState } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import { accountLabelById, truncateMiddle } from "../format";
import * as ipc from "../ipc/commands";
import { toCoreError, type CoreError } from "../ipc/errors";
import type { AccountView, CreateSyncJobRequest, SyncJob, UpdateSyncJobRequest } from "../ipc/types";
import { Modal } from "../ui/Modal";
import { SuggestInput } from "../ui/SuggestInput";
import {
  formSubmission,
  initialFormValues,
  refusalField,
  repoints,
  type SyncFormErrors,
  type SyncJobFormValues,
} from "./syncJobForm";
import { directions, directionTexts, missingAccountLabel } from "./syncTexts";

export interface SyncJobDialogProps {
  job: SyncJob | null;
  accounts: readonly AccountView[];
  accountContextId: string | null;
  onAccountContextIdChange(id: string): void;
  bucketOptions: readonly string[];
  onCreate(request: CreateSyncJobRequest): Promise<unknown>;
  onUpdate(request: UpdateSyncJobRequest): Promise<unknown>;
  onClose(): void;
}

const promises = [
  "Deleting a file never deletes the other side. Quorvane copies new and changed files only, in the direction you choose \u2014 it never deletes anything, and never brings a deleted file back.",
  "If the same file changes on both sides between cycles, Quorvane keeps both copies \u2014 the second one beside the first, with \u201Cconflict\u201D and the time in its name. Nothing is overwritten and nothing is thrown away.",
];

function FieldNote({ id, error, hint }: { id: string; error?: string; hint: string }) {
  return error != null ? (
    <p id={id} className="field__error" role="alert">
      {error}
    </p>
  ) : (
    <p id={id} className="field__hint">
      {hint}
    </p>
  );
}

export function SyncJobDialog(props: SyncJobDialogProps) {
  const { job, accounts, accountContextId, onAccountContextIdChange, bucketOptions, onClose } = props;
  const [values, setValues] = useState<SyncJobFormValues>(() => initialFormValues(job, accountContextId));
  const [errors, setErrors] = useState<SyncFormErrors>({});
  const [formError, setFormError] = useState<CoreError | null>(null);
  const [saving, setSaving] = useState(false);
  const [picking, setPicking] = useState(false);
  const ids = { account: useId(), bucket: useId(), prefix: useId(), folder: useId(), interval: useId(), hint: useId() };
  const set = (patch: Partial<SyncJobFormValues>) => setValues((old) => ({ ...old, ...patch }));
  const account = job ? job.accountContextId : accountContextId;
  const accountText = accountLabelById(accounts, account) ?? missingAccountLabel;

  const pick = async () => {
    setPicking(true);
    try {
      const grant = await ipc.fsPickSyncFolder();
      if (grant) {
        set({ folder: { grantId: grant.grantId, path: grant.path } });
        setErrors((old) => ({ ...old, folder: undefined }));
        setFormError(null);
      }
    } catch (err) {
      setFormError(toCoreError(err));
    } finally {
      setPicking(false);
    }
  };

  const submit = async (event: React.FormEvent) => {
    event.preventDefault();
    if (saving) return;
    const submission = formSubmission(job, { ...values, accountContextId: account });
    if ("errors" in submission) {
      setFormError(null);
      setErrors(submission.errors);
      return;
    }
    setErrors({});
    setFormError(null);
    setSaving(true);
    try {
      if ("create" in submission) await props.onCreate(submission.create);
      else await props.onUpdate(submission.update);
      onClose();
    } catch (err) {
      const error = toCoreError(err);
      const refusal = refusalField(error);
      if (refusal) setErrors({ [refusal.field]: refusal.text });
      else setFormError(error);
      setSaving(false);
    }
  };

  const folderPath = values.folder?.path ?? job?.folderPath ?? null;
  const footer = (
    <>
      <button type="button" className="btn" disabled={saving} onClick={onClose}>
        Cancel
      </button>
      <button type="submit" form={ids.hint} className="btn btn--primary" disabled={saving}>
        {saving ? "Saving…" : job ? "Save job" : "Create job"}
      </button>
    </>
  );

  return (
    <Modal
      title={job ? "Edit sync job" : "New sync job"}
      description={
        job
          ? "This job keeps one folder on this computer and one folder in a bucket in step, on a timer."
          : "A sync job keeps one folder on this computer and one folder in a bucket in step, on a timer. Quorvane copies new and changed files only."
      }
      width="wide"
      closable={!saving}
      onClose={onClose}
      footer={footer}
    >
      <form id={ids.hint} onSubmit={submit} noValidate>
        {formError && <ErrorNotice error={formError} accountLabel={account ? accountText : undefined} />}
        {job ? (
          <div className="field">
            <span className="field__label">Account</span>
            <p className="sync-form__fixed" data-testid="sync-job-account">
              {accountText}
            </p>
            <p className="field__hint">
              A job's account is fixed when it is created, so a job can never run under a different one. To sync this folder from another account, make a new job.
            </p>
          </div>
        ) : (
          <div className="field">
            <label className="field__label" htmlFor={ids.account}>
              Account
            </label>
            <select id={ids.account} value={accountContextId ?? ""} onChange={(e) => onAccountContextIdChange(e.target.value)}>
              {accountContextId === null && <option value="" disabled />}
              {accounts.map((a) => (
                <option key={a.accountContextId} value={a.accountContextId}>
                  {accountLabelById(accounts, a.accountContextId)}
                </option>
              ))}
            </select>
            <p className="field__hint">Fixed once the job is created: every cycle runs under this account and no other.</p>
          </div>
        )}
        <div className="field">
          <label className="field__label" htmlFor={ids.bucket}>
            Bucket
          </label>
          <SuggestInput
            id={ids.bucket}
            placeholder="my-bucket"
            data-autofocus
            value={values.bucket}
            onValueChange={(bucket) => set({ bucket })}
            suggestions={bucketOptions}
            listLabel="Buckets of this account"
            aria-describedby={`${ids.bucket}-note`}
            aria-invalid={errors.bucket != null || undefined}
            spellCheck={false}
            autoComplete="off"
          />
          <FieldNote
            id={`${ids.bucket}-note`}
            error={errors.bucket}
            hint={bucketOptions.length === 0 ? "Type the bucket name." : "Pick one of this account's buckets, or type any name."}
          />
        </div>
        <div className="field">
          <label className="field__label" htmlFor={ids.prefix}>
            Folder in the bucket (prefix)
          </label>
          <input
            id={ids.prefix}
            type="text"
            placeholder="reports/2026/"
            value={values.prefix}
            onChange={(e) => set({ prefix: e.target.value })}
            aria-describedby={`${ids.prefix}-note`}
            aria-invalid={errors.prefix != null || undefined}
            spellCheck={false}
            autoComplete="off"
          />
          <FieldNote
            id={`${ids.prefix}-note`}
            error={errors.prefix}
            hint="Leave it blank for the whole bucket; a trailing “/” is added for you. Two jobs cannot cover the same objects."
          />
        </div>
        <div className="field">
          <span className="field__label" id={ids.folder}>
            Folder on this computer
          </span>
          <p className="sync-form__fixed" data-testid="sync-job-folder">
            {folderPath === null ? "No folder chosen yet." : truncateMiddle(folderPath, 200)}
          </p>
          <div>
            <button
              type="button"
              className="btn"
              data-testid="sync-job-pick-folder"
              aria-describedby={`${ids.folder}-note`}
              disabled={picking}
              onClick={() => void pick()}
            >
              {picking ? "Choosing…" : folderPath === null ? "Choose folder…" : "Choose a different folder…"}
            </button>
          </div>
          <FieldNote
            id={`${ids.folder}-note`}
            error={errors.folder}
            hint="Quorvane can only sync a folder you pick in this dialog, and it never receives the path from this window — just permission to use it."
          />
        </div>
        <fieldset className="fieldset">
          <legend className="field__label">Direction</legend>
          {directions.map((d) => (
            <label key={d} className="field field--check">
              <input type="radio" name="sync-direction" checked={values.direction === d} onChange={() => set({ direction: d })} />
              <span>
                <strong>{directionTexts[d].label}</strong> <span className="field__hint">{directionTexts[d].description}</span>
              </span>
            </label>
          ))}
        </fieldset>
        <div className="field">
          <label className="field__label" htmlFor={ids.interval}>
            Check every
          </label>
          <input
            id={ids.interval}
            type="number"
            min={1}
            max={1440}
            step={1}
            value={values.interval}
            onChange={(e) => set({ interval: e.target.value })}
            aria-describedby={`${ids.interval}-note`}
            aria-invalid={errors.intervalSecs != null || undefined}
          />
          <p id={`${ids.interval}-note`} className={errors.intervalSecs != null ? "field__error" : "field__hint"} role={errors.intervalSecs != null ? "alert" : undefined}>
            {"Minutes. "}
            {errors.intervalSecs}
          </p>
        </div>
        <div className="field">
          <label className="field field--check">
            <input type="checkbox" checked={values.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
            Run this job on its timer
          </label>
          <p className="field__hint">Turn it off to keep the job without running it. Nothing is deleted either way.</p>
        </div>
        <div className="sync-form__promises">
          {promises.map((text) => (
            <p key={text}>{text}</p>
          ))}
        </div>
        {job && repoints(job, values) && (
          <p className="sync-form__repoint" data-testid="sync-job-repoint">
            Pointing this job somewhere else makes the next cycle check both sides from scratch: files that already match are adopted, and files that differ are kept as two copies. Nothing is overwritten and nothing is deleted.
          </p>
        )}
      </form>
    </Modal>
  );
}
