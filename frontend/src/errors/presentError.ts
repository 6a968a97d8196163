import { escapeControlChars, escapeControlCharsExceptBreaks, truncateMiddle, type DisplayText } from "../format";
import { isCoreError, type CoreError } from "../ipc/errors";
import type { AccountStatus } from "../ipc/types";

export type RecoveryAction =
  | { kind: "retry" }
  | { kind: "connect" }
  | { kind: "reauthenticate" }
  | { kind: "submitMfa"; accountContextId: string; mfaSerial: string }
  | { kind: "editCredentials" }
  | { kind: "addAccount" }
  | { kind: "removeAccount" }
  | { kind: "refreshAccounts" }
  | { kind: "none" };

export type Severity = "error" | "warning";

export interface PresentedError {
  title: DisplayText;
  detail: DisplayText;
  /** The core's text with its line breaks kept; shown with pre-wrap. */
  message: DisplayText;
  severity: Severity;
  action: RecoveryAction;
}

export interface ErrorContext {
  accountLabel?: DisplayText;
  accountStatus?: AccountStatus | string;
  accountLastConnectedAt?: number | null;
  /** The URL of the account's custom endpoint: errors name its host rather than AWS. */
  accountEndpoint?: string | null;
  hiddenByDeleteMarker?: { restorable: boolean };
}

const actionLabels: Record<RecoveryAction["kind"], string | null> = {
  retry: "Try again",
  connect: "Connect",
  reauthenticate: "Re-authenticate",
  submitMfa: "Enter MFA code",
  editCredentials: "Edit credentials",
  addAccount: "Add account",
  removeAccount: "Remove account",
  refreshAccounts: "Refresh accounts",
  none: null,
};

export function recoveryActionLabel(action: RecoveryAction): string | null {
  return actionLabels[action.kind] ?? null;
}

// Fields that came from outside: escaped, and cut where the text gives a length.
const cut = (value: unknown, limit: number) => truncateMiddle(value == null ? "" : String(value), limit);
const esc = (value: unknown) => escapeControlChars(value == null ? "" : String(value));

export function pathRejectedText(reason: string, key: string): string {
  const k = cut(key, 120);
  switch (reason) {
    case "Traversal":
      return `The key “${k}” would escape the folder you picked (it contains “..”). Nothing was written.`;
    case "Absolute":
      return `The key “${k}” looks like an absolute path. Nothing was written.`;
    case "ReservedName":
      return `“${k}” is a name this operating system reserves (such as CON or NUL). Nothing was written.`;
    case "InvalidCharacter":
      return `“${k}” contains characters this operating system does not allow in a file name. Nothing was written.`;
    case "TooLong":
      return `The local path for “${k}” would be too long for this operating system. Try a destination folder closer to the drive root.`;
    case "Empty":
      return `The key “${k}” has no usable file name. Nothing was written.`;
    case "OutsideGrant":
      return `The target for “${k}” is outside the folder you picked. Nothing was written.`;
    case "ReservedLocation":
      return `Quorvane cannot sync “${k}”, so nothing was changed. A sync job cannot cover a whole drive, Quorvane's own files, or a folder another job is already syncing. Pick a folder inside your own documents instead.`;
    default:
      return `The local path for this object was refused (${esc(reason)}). Nothing was written.`;
  }
}

const none: RecoveryAction = { kind: "none" };
const credentialStore =
  "this computer's credential store (macOS Keychain, Windows Credential Manager or a Secret Service provider)";

/** The host of a custom endpoint, as errors name it; null for AWS itself or an unreadable URL. */
export function endpointHost(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const host = new URL(url).host;
    return host === "" ? null : cut(host, 80);
  } catch {
    return null;
  }
}

export function presentError(error: CoreError, context: ErrorContext = {}): PresentedError {
  const service = endpointHost(context.accountEndpoint) ?? "AWS";
  const acct = context.accountLabel ? ` for ${context.accountLabel}` : "";
  const label = context.accountLabel ? context.accountLabel : "this account";
  const message = escapeControlCharsExceptBreaks(typeof error?.message === "string" ? error.message : "");
  // Every outside field in these texts went through cut or esc above.
  const p = (title: string, detail: string, action: RecoveryAction = none, severity: Severity = "error") => ({
    title: title as DisplayText,
    detail: detail as DisplayText,
    message,
    severity,
    action,
  });

  if (!isCoreError(error)) {
    return p("Something went wrong", "Quorvane received an error it does not recognise.");
  }

  switch (error.kind) {
    case "AccessDenied":
      return p(
        "Access denied",
        `The credentials${acct} are not allowed to do this. Ask an administrator to grant the matching S3 permission, then try again.`,
      );
    case "ExpiredToken":
      if (context.accountStatus === "Disconnected") {
        if (context.accountLastConnectedAt === null) {
          return p(
            "Not connected yet",
            `Quorvane has never connected to ${label}, so it holds no credentials to browse with. Connect to continue.`,
            { kind: "connect" },
          );
        }
        return p("Not connected", `Quorvane isn't connected to ${label} in this session. Connect to continue.`, {
          kind: "connect",
        });
      }
      if (context.accountStatus === "NeedsInteraction") {
        return p(
          "Sign-in needs you",
          `The credentials${acct} cannot be renewed on their own — they need a one-time code or a sign-in you have to complete. Re-authenticate to carry on.`,
          { kind: "reauthenticate" },
        );
      }
      return p("Session expired", `The temporary credentials${acct} have expired. Re-authenticate to carry on.`, {
        kind: "reauthenticate",
      });
    case "InvalidToken":
      return p(
        "Credentials not recognised",
        `${service} rejected the access key${acct}. Check the key is still active, or enter a new one.`,
        { kind: "editCredentials" },
      );
    case "SignatureDoesNotMatch":
      return p(
        "Signature does not match",
        `Either the secret access key${acct} is wrong, or this computer's clock is out of sync with ${service}. Check the clock first, then re-enter the secret key.`,
        { kind: "editCredentials" },
      );
    case "MfaRequired":
      return p(
        "Multi-factor code required",
        `Enter the current code from your MFA device (${cut(error.mfaSerial, 120)}).`,
        { kind: "submitMfa", accountContextId: String(error.accountContextId ?? ""), mfaSerial: String(error.mfaSerial ?? "") },
        "warning",
      );
    case "AccountMismatch": {
      const expected = cut(error.expectedAccountId, 24);
      return p(
        "Account mismatch — permanently disconnected",
        `These credentials now resolve to AWS account ${cut(error.actualAccountId, 24)}, but this account is pinned to ${expected}. Quorvane disabled it rather than act on the wrong account, and reconnecting will fail the same way. Remove it, then add it again for ${expected}.`,
        { kind: "removeAccount" },
        "warning",
      );
    }
    case "CredentialStoreUnavailable":
      return p(
        "Could not use the credential store",
        `Quorvane could not use ${credentialStore}, which is where account credentials are kept. Check it is installed and unlocked, then try again.`,
        none,
        "warning",
      );
    case "UnknownAccountContext":
      return p(
        "Account no longer available",
        "This account is not configured any more — it was removed, or this window was holding an id from an earlier run. Quorvane refreshed the account list and cleared the selection rather than run the request under a different account. Pick another account, or add this one again.",
        { kind: "addAccount" },
      );
    case "NoSuchBucket":
      return p(
        "Bucket not found",
        `The bucket “${cut(error.bucket, 120)}” does not exist, or is not visible${acct}. It may belong to a different account or region.`,
        { kind: "refreshAccounts" },
      );
    case "NoSuchKey": {
      const key = cut(error.key, 120);
      const bucket = cut(error.bucket, 120);
      const hidden = context.hiddenByDeleteMarker;
      if (!hidden) {
        return p(
          "Object not found",
          `“${key}” is no longer in ${bucket}. Somebody may have deleted it; refresh to see the current contents.`,
          { kind: "retry" },
        );
      }
      if (hidden.restorable) {
        return p(
          "Object deleted",
          `“${key}” was deleted from ${bucket}. Earlier versions are listed below; deleting the delete marker restores it.`,
        );
      }
      return p(
        "Object deleted",
        `“${key}” was deleted from ${bucket}. Only the delete marker is left below — every version under it has been permanently deleted, so there is nothing to restore.`,
      );
    }
    case "RegionRedirect": {
      const bucket = cut(error.bucket, 120);
      if (error.region != null) {
        // Not shortened, but escaped: the region comes from the service's answer.
        const region = esc(error.region);
        return p(
          "Bucket is in another region",
          `“${bucket}” lives in ${region}. Add this account again with ${region} as its region to browse the bucket.`,
        );
      }
      return p(
        "Bucket is in another region",
        `“${bucket}” is in a different region from this account. Add the account again with the bucket's region.`,
      );
    }
    case "Throttled": {
      const ms = error.retryAfterMs;
      if (ms == null || !Number.isFinite(ms)) {
        return p(
          `${service} is rate-limiting these requests`,
          `${service} asked us to slow down. Quorvane already backed off — try again in a moment.`,
          { kind: "retry" },
        );
      }
      const seconds = Math.max(1, Math.floor(ms / 1000 + 0.5));
      return p(`${service} is rate-limiting these requests`, `${service} asked us to slow down. Try again in about ${seconds} s.`, {
        kind: "retry",
      });
    }
    case "Network":
      return p(
        `Cannot reach ${service}`,
        "The request timed out or the connection failed. Check your internet connection or VPN, then try again.",
        { kind: "retry" },
      );
    case "PathRejected": {
      const reason = String(error.reason ?? "");
      const title = reason === "ReservedLocation" ? "That folder cannot be synced" : "Unsafe file name — nothing written";
      return p(title, pathRejectedText(reason, String(error.key ?? "")), none, "warning");
    }
    case "Conflict":
      return p(
        "Target already exists",
        `“${cut(error.target, 120)}” already exists or changed while we worked on it. Choose how to resolve it, or retry.`,
        { kind: "retry" },
        "warning",
      );
    case "Cancelled":
      return p("Cancelled", "This operation was cancelled.", none, "warning");
    case "InvalidInput":
      switch (error.field) {
        case "transferIds":
          return p(
            "Those transfers changed",
            "The transfers waiting for a decision are no longer the ones the confirmation listed, so nothing was changed. Open the prompt again to review the new list.",
          );
        case "deletePlanId":
          return p(
            "That confirmation expired",
            "The delete was confirmed too long ago, or it has already run, so Quorvane did not delete anything. Select the objects again to start over.",
          );
        case "selection":
          return p(
            "Too much in one delete",
            "This selection holds more objects than one delete can cover, so nothing was deleted. Narrow it — delete a folder at a time — and try again.",
          );
        default:
          return p("That value will not work", `Check “${cut(error.field, 60)}” and try again.`);
      }
    case "NotImplemented":
      return p(
        "Not available in this build",
        `“${cut(error.command, 80)}” is part of the IPC contract but is not implemented yet.`,
        none,
        "warning",
      );
    case "UpdateVerificationFailed":
      return p(
        "Update refused",
        "The update could not be verified and was not installed. Quorvane only installs builds signed with its own key, so a bad signature, a tampered download or a downgrade is refused outright. Nothing was changed on this computer. Do not retry — download a fresh copy from the Quorvane site instead.",
        none,
        "warning",
      );
    case "UpdateUnavailable":
      if (error.reason === "PackageManaged") {
        return p(
          "Updates are managed by your package manager",
          "This copy of Quorvane was installed from a system package, so it does not update itself and made no network request. Use your package manager to install a newer version.",
          none,
          "warning",
        );
      }
      if (error.reason === "CheckFailed") {
        return p(
          "Update check could not finish",
          "Quorvane could not reach the download site, or there is no build published for this platform yet. Your installed version is unchanged; it will try again later.",
          { kind: "retry" },
        );
      }
      return p(
        "No update available",
        `Quorvane is not offering an update (${esc(error.reason)}). Your installed version is unchanged.`,
      );
    case "BrowserUnavailable":
      return p(
        "No web browser available",
        "Quorvane could not open a web browser on this computer. Copy the address below and open it on a device that has one.",
        none,
        "warning",
      );
    case "Internal":
      return p(
        "Something went wrong",
        "Quorvane hit an unexpected problem. The details are in the app log (with secrets redacted).",
        { kind: "retry" },
      );
    default:
      return p("Something went wrong", "Quorvane received an error it does not recognise.");
  }
}
