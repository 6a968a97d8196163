import { useEffect, useId, useReducer, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import { escapeControlChars, truncateMiddle } from "../format";
import { toCoreError, type CoreError } from "../ipc/errors";
import { useProfiles } from "../ipc/queries";
import type { AccountView, ProfileSummary, SsoRole } from "../ipc/types";
import { Modal } from "../ui/Modal";
import {
  buildAddRequest,
  buildSsoRequest,
  canSubmit,
  credentialSourceTabs,
  emptyForm,
  formFromAccount,
  formReducer,
  nextTab,
  type AddAccountForm,
  type SourceTab,
  type TextField as FormField,
} from "./addAccountForm";
import { TextField } from "./Field";
import { SsoPanel, type SsoAddResult } from "./SsoPanel";
import { useAddAccount } from "./useAccountCommands";

export interface AddAccountDialogProps {
  accounts: readonly AccountView[];
  onClose: () => void;
  onAdded: (view: AccountView) => void;
  initialTab?: SourceTab;
  /** "Edit credentials": the account whose kind and non-secret fields the form starts from. */
  from?: AccountView;
}

const profileKindWords: Record<ProfileSummary["kind"], string> = {
  Static: "access keys",
  AssumeRole: "assumes a role",
  CredentialProcess: "credential process",
  Sso: "Identity Center",
  Other: "other",
};

const profileOption = (p: ProfileSummary) =>
  `${escapeControlChars(p.name)} (${profileKindWords[p.kind] ?? "other"}${p.region ? `, ${escapeControlChars(p.region)}` : ""}${p.requiresMfa ? ", MFA" : ""})`;

export function AddAccountDialog({ accounts, onClose, onAdded, initialTab = "Profile", from }: AddAccountDialogProps) {
  const [start] = useState(() => (from ? formFromAccount(from) : { tab: initialTab, form: emptyForm }));
  const [tab, setTab] = useState<SourceTab>(start.tab);
  const [form, dispatch] = useReducer(formReducer, start.form);
  const [error, setError] = useState<CoreError | null>(null);
  const add = useAddAccount();
  const [ssoAdding, setSsoAdding] = useState(false);
  const busy = add.isPending || ssoAdding;
  const tabRefs = useRef(new Map<SourceTab, HTMLButtonElement>());
  const formId = useId();

  // Secrets never outlive the dialog.
  useEffect(() => () => dispatch({ type: "gone" }), []);

  const set = (field: FormField) => (value: string) => dispatch({ type: "set", field, value });

  const choose = (next: SourceTab) => {
    if (next === tab) return;
    setTab(next);
    setError(null);
    dispatch({ type: "tabChanged" });
  };

  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = nextTab(tab, event.key);
    if (!next) return;
    event.preventDefault();
    choose(next);
    tabRefs.current.get(next)?.focus();
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const request = buildAddRequest(tab, form);
    if (!request || !canSubmit(tab, form, busy)) return;
    setError(null);
    try {
      const view = await add.run(request);
      dispatch({ type: "answered" });
      onAdded(view);
      onClose();
    } catch (err) {
      dispatch({ type: "answered" });
      setError(toCoreError(err));
    }
  };

  // Each role becomes its own account, in order; the first refusal stops the rest.
  const addSsoRoles = async (roles: SsoRole[], startUrl: string, ssoRegion: string): Promise<SsoAddResult> => {
    setSsoAdding(true);
    const added: SsoRole[] = [];
    try {
      for (const role of roles) {
        const view = await add.run(buildSsoRequest(form, role, startUrl, ssoRegion));
        added.push(role);
        onAdded(view);
      }
      return { added, error: null };
    } catch (err) {
      return { added, error: toCoreError(err) };
    } finally {
      setSsoAdding(false);
    }
  };

  return (
    <Modal
      title="Add account"
      description="Credentials are handed straight to Quorvane's core, which stores them in your operating system's keychain. They are never kept in this window."
      width="wide"
      closable={!busy}
      onClose={onClose}
      footer={
        tab === "Sso" ? undefined : (
          // Outside the scrolling body, so a long form never hides them; the submit button still belongs to the form.
          <>
            <button type="button" className="btn" disabled={busy} onClick={onClose}>
              Cancel
            </button>
            <button type="submit" form={formId} className="btn btn--primary" disabled={!canSubmit(tab, form, busy)}>
              {busy ? "Adding…" : "Add account"}
            </button>
          </>
        )
      }
    >
      <div className="tabs" role="tablist" aria-label="Credential source" onKeyDown={onTabKey}>
        {credentialSourceTabs.map((t) => (
          <button
            key={t.source}
            ref={(el) => {
              if (el) tabRefs.current.set(t.source, el);
              else tabRefs.current.delete(t.source);
            }}
            type="button"
            role="tab"
            className="tabs__tab"
            id={`add-account-tab-${t.source}`}
            aria-controls="add-account-panel"
            aria-selected={t.source === tab}
            tabIndex={t.source === tab ? 0 : -1}
            onClick={() => choose(t.source)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div id="add-account-panel" role="tabpanel" aria-labelledby={`add-account-tab-${tab}`}>
        {error && <ErrorNotice error={error} accountEndpoint={tab === "Profile" || tab === "AccessKey" ? form.endpointUrl.trim() || null : null} />}
        <form id={formId} onSubmit={(e) => void submit(e)} noValidate>
          <TextField
            label="Display name"
            hint="Optional. Shown in the sidebar."
            value={form.displayName}
            onValue={set("displayName")}
            data-autofocus
          />
          {tab === "Profile" && <ProfileFields form={form} onValue={set} open={tab === "Profile"} />}
          {tab === "AccessKey" && <AccessKeyFields form={form} onValue={set} />}
          {tab === "AssumeRole" && <AssumeRoleFields form={form} onValue={set} accounts={accounts} />}
          {tab === "Environment" && (
            <p className="field__hint">Uses the credentials in Quorvane's own environment. Nothing is stored.</p>
          )}
          {/* On the Identity Center tab too: every role added takes it. */}
          <TextField
            label={tab === "AccessKey" ? "Region" : "Region (optional)"}
            placeholder="eu-west-1"
            value={form.region}
            onValue={set("region")}
          />
          {(tab === "Profile" || tab === "AccessKey") && (
            <EndpointFields
              form={form}
              onValue={set}
              onPathStyle={(value) => dispatch({ type: "pathStyle", value })}
              initiallyOpen={start.form.endpointUrl !== ""}
            />
          )}
          {tab === "AccessKey" && form.keysCleared && (
            <p className="field__hint" role="status" data-testid="secrets-cleared">
              Cleared the keys from this window.
            </p>
          )}
        </form>
        {/* Outside the form, so none of its buttons or fields can ever submit it. */}
        {tab === "Sso" && <SsoPanel onAddRoles={addSsoRoles} onClose={onClose} busy={ssoAdding} />}
      </div>
    </Modal>
  );
}

interface FieldsProps {
  form: AddAccountForm;
  onValue: (field: FormField) => (value: string) => void;
}

function ProfileFields({ form, onValue, open }: FieldsProps & { open: boolean }) {
  const profiles = useProfiles(open);
  return (
    <div className="field">
      <label className="field__label" htmlFor="add-account-profile">
        Profile
      </label>
      <select
        id="add-account-profile"
        value={form.profileName}
        onChange={(e) => onValue("profileName")(e.target.value)}
        disabled={!profiles.data}
      >
        <option value="">Choose a profile…</option>
        {profiles.data?.map((p) => (
          <option key={p.name} value={p.name}>
            {profileOption(p)}
          </option>
        ))}
      </select>
      {profiles.isLoading && <p className="field__hint">Reading your AWS config…</p>}
      {profiles.data && profiles.data.length === 0 && (
        <p className="field__hint">No profiles found in your shared AWS config files.</p>
      )}
      {profiles.error && <ErrorNotice error={profiles.error} onRetry={() => void profiles.refetch()} />}
    </div>
  );
}

function AccessKeyFields({ form, onValue }: FieldsProps) {
  const quiet = { spellCheck: false, autoComplete: "off", autoCapitalize: "off" } as const;
  return (
    <>
      <TextField label="Access key ID" value={form.accessKeyId} onValue={onValue("accessKeyId")} {...quiet} />
      <TextField label="Secret access key" secret value={form.secretAccessKey} onValue={onValue("secretAccessKey")} {...quiet} />
      <TextField
        label="Session token"
        secret
        hint="Only for temporary credentials."
        value={form.sessionToken}
        onValue={onValue("sessionToken")}
        {...quiet}
      />
      <p className="field__hint" data-testid="secret-handling-note">
        These values are sent to the core once and cleared from this window as soon as it answers. If something goes wrong
        you will need to paste them again.
      </p>
    </>
  );
}

function AssumeRoleFields({ form, onValue, accounts }: FieldsProps & { accounts: readonly AccountView[] }) {
  return (
    <>
      <div className="field">
        <label className="field__label" htmlFor="add-account-source">
          Credentials to assume from
        </label>
        <select
          id="add-account-source"
          value={form.sourceAccountContextId}
          onChange={(e) => onValue("sourceAccountContextId")(e.target.value)}
        >
          <option value="">Choose an account…</option>
          {accounts.map((a) => (
            <option key={a.accountContextId} value={a.accountContextId}>
              {truncateMiddle(a.displayName, 80)}
              {a.accountId ? ` (${escapeControlChars(a.accountId)})` : ""}
            </option>
          ))}
        </select>
        {accounts.length === 0 && (
          <p className="field__hint">
            Add an account with its own credentials first — assuming a role needs something to call sts:AssumeRole with.
          </p>
        )}
      </div>
      <TextField
        label="Role ARN"
        placeholder="arn:aws:iam::123456789012:role/ReadOnly"
        value={form.roleArn}
        onValue={onValue("roleArn")}
        spellCheck={false}
      />
      <TextField
        label="External ID"
        secret
        hint="Optional, and treated as a secret."
        value={form.externalId}
        onValue={onValue("externalId")}
      />
      <TextField label="Role session name" value={form.roleSessionName} onValue={onValue("roleSessionName")} spellCheck={false} />
      <TextField
        label="MFA device serial"
        placeholder="arn:aws:iam::123456789012:mfa/alice"
        hint="Set this and Quorvane will ask for a code when it connects."
        value={form.mfaSerial}
        onValue={onValue("mfaSerial")}
        spellCheck={false}
      />
    </>
  );
}

function EndpointFields({ form, onValue, onPathStyle, initiallyOpen }: FieldsProps & { onPathStyle: (value: boolean) => void; initiallyOpen: boolean }) {
  return (
    <details className="fieldset" open={initiallyOpen || undefined}>
      <summary>Custom S3 endpoint</summary>
      <TextField
        label="Endpoint URL"
        placeholder="https://s3.example.com"
        hint="For S3-compatible services. The core only accepts https, or http on localhost."
        value={form.endpointUrl}
        onValue={onValue("endpointUrl")}
        spellCheck={false}
      />
      <label className="field field--check">
        <input type="checkbox" checked={form.forcePathStyle} onChange={(e) => onPathStyle(e.target.checked)} />
        Use path-style addressing
      </label>
    </details>
  );
}
