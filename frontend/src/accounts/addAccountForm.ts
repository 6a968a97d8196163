// The Add account dialog's form: its state, the submit rule per source and the request it sends.
import type { AccountView, AddAccountRequest, SsoRole } from "../ipc/types";

export type SourceTab = "Profile" | "AccessKey" | "AssumeRole" | "Sso" | "Environment";

export const credentialSourceTabs: readonly { source: SourceTab; label: string }[] = [
  { source: "Profile", label: "Shared profile" },
  { source: "AccessKey", label: "Access key" },
  { source: "AssumeRole", label: "Assume role" },
  { source: "Sso", label: "Identity Center" },
  { source: "Environment", label: "Environment" },
];

export interface AddAccountForm {
  displayName: string;
  region: string;
  profileName: string;
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken: string;
  sourceAccountContextId: string;
  roleArn: string;
  externalId: string;
  roleSessionName: string;
  mfaSerial: string;
  endpointUrl: string;
  forcePathStyle: boolean;
  keysCleared: boolean;
}

export type TextField = Exclude<keyof AddAccountForm, "forcePathStyle" | "keysCleared">;

export const emptyForm: AddAccountForm = {
  displayName: "",
  region: "",
  profileName: "",
  accessKeyId: "",
  secretAccessKey: "",
  sessionToken: "",
  sourceAccountContextId: "",
  roleArn: "",
  externalId: "",
  roleSessionName: "",
  mfaSerial: "",
  endpointUrl: "",
  forcePathStyle: true,
  keysCleared: false,
};

/** The form for adding an account again with new keys: its kind's tab, and only what it holds that is not secret. */
export function formFromAccount(account: Pick<AccountView, "source" | "displayName" | "region" | "endpoint">): { tab: SourceTab; form: AddAccountForm } {
  const tab = credentialSourceTabs.find((t) => t.source === account.source)?.source ?? "AccessKey";
  return {
    tab,
    form: {
      ...emptyForm,
      displayName: account.displayName,
      region: account.region ?? "",
      endpointUrl: account.endpoint?.url ?? "",
      forcePathStyle: account.endpoint?.forcePathStyle ?? emptyForm.forcePathStyle,
    },
  };
}

export type FormAction =
  | { type: "set"; field: TextField; value: string }
  | { type: "pathStyle"; value: boolean }
  | { type: "tabChanged" }
  | { type: "answered" }
  | { type: "gone" };

const withoutSecrets = (form: AddAccountForm): AddAccountForm => ({
  ...form,
  secretAccessKey: "",
  sessionToken: "",
  externalId: "",
});

export function formReducer(form: AddAccountForm, action: FormAction): AddAccountForm {
  switch (action.type) {
    case "set":
      return { ...form, [action.field]: action.value };
    case "pathStyle":
      return { ...form, forcePathStyle: action.value };
    case "tabChanged":
      return { ...withoutSecrets(form), keysCleared: false };
    case "answered":
      return { ...withoutSecrets(form), keysCleared: true };
    case "gone":
      return withoutSecrets(form);
  }
}

export function canSubmit(tab: SourceTab, form: AddAccountForm, busy: boolean): boolean {
  if (busy) return false;
  switch (tab) {
    case "Profile":
      return form.profileName !== "";
    case "AccessKey":
      return form.accessKeyId.trim() !== "" && form.secretAccessKey !== "" && form.region.trim() !== "";
    case "AssumeRole":
      return form.sourceAccountContextId !== "" && form.roleArn.trim() !== "";
    case "Environment":
      return true;
    case "Sso":
      return false;
  }
}

const optional = (text: string) => (text.trim() === "" ? null : text.trim());
const nameOr = (form: AddAccountForm, fallback: string) => form.displayName.trim() || fallback;

function endpointOf(form: AddAccountForm) {
  const url = form.endpointUrl.trim();
  return url === "" ? null : { url, forcePathStyle: form.forcePathStyle };
}

/** The one request a submit sends; null on the Identity Center tab, which adds roles instead. */
export function buildAddRequest(tab: SourceTab, form: AddAccountForm): AddAccountRequest | null {
  switch (tab) {
    case "Profile":
      return {
        source: "Profile",
        displayName: nameOr(form, form.profileName),
        profileName: form.profileName,
        region: optional(form.region),
        endpoint: endpointOf(form),
      };
    case "AccessKey":
      return {
        source: "AccessKey",
        displayName: nameOr(form, "Access key"),
        credentials: {
          accessKeyId: form.accessKeyId.trim(),
          secretAccessKey: form.secretAccessKey,
          sessionToken: form.sessionToken === "" ? null : form.sessionToken,
        },
        region: form.region.trim(),
        endpoint: endpointOf(form),
      };
    case "AssumeRole":
      return {
        source: "AssumeRole",
        displayName: nameOr(form, form.roleArn.trim()),
        sourceAccountContextId: form.sourceAccountContextId,
        roleArn: form.roleArn.trim(),
        externalId: optional(form.externalId),
        roleSessionName: optional(form.roleSessionName),
        durationSeconds: null,
        mfaSerial: optional(form.mfaSerial),
        region: optional(form.region),
      };
    case "Environment":
      return { source: "Environment", displayName: nameOr(form, "Environment"), region: optional(form.region) };
    case "Sso":
      return null;
  }
}

/** One Identity Center role as its own account; the Region field applies to every role. */
export function buildSsoRequest(form: AddAccountForm, role: SsoRole, startUrl: string, ssoRegion: string): AddAccountRequest {
  return {
    source: "Sso",
    displayName: nameOr(form, `${role.accountName ?? role.accountId} · ${role.roleName}`),
    startUrl,
    ssoRegion,
    accountId: role.accountId,
    roleName: role.roleName,
    region: optional(form.region),
  };
}

/** Arrow keys wrap, Home and End jump; other keys leave the tab alone. */
export function nextTab(current: SourceTab, key: string): SourceTab | null {
  const order = credentialSourceTabs.map((t) => t.source);
  const at = order.indexOf(current);
  switch (key) {
    case "ArrowRight":
    case "ArrowDown":
      return order[(at + 1) % order.length];
    case "ArrowLeft":
    case "ArrowUp":
      return order[(at + order.length - 1) % order.length];
    case "Home":
      return order[0];
    case "End":
      return order[order.length - 1];
    default:
      return null;
  }
}
