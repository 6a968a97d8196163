import { ownText } from "../src/format";
import { describe, expect, it } from "vitest";
import type { CoreError } from "../src/ipc/errors";
import { pathRejectedText, presentError, recoveryActionLabel, type ErrorContext } from "../src/errors/presentError";

const e = (kind: string, extra: Record<string, unknown> = {}): CoreError => ({ kind, message: "core says", ...extra });
const label = ownText("Work (123456789012) · eu-west-1");

type Row = [name: string, error: CoreError, context: ErrorContext, title: string, detail: string, action: unknown, severity: string];

const rows: Row[] = [
  ["AccessDenied with a label", e("AccessDenied"), { accountLabel: label }, "Access denied",
    `The credentials for ${label} are not allowed to do this. Ask an administrator to grant the matching S3 permission, then try again.`, { kind: "none" }, "error"],
  ["AccessDenied with an empty label", e("AccessDenied"), { accountLabel: ownText("") }, "Access denied",
    "The credentials are not allowed to do this. Ask an administrator to grant the matching S3 permission, then try again.", { kind: "none" }, "error"],
  ["ExpiredToken, never connected", e("ExpiredToken"), { accountStatus: "Disconnected", accountLastConnectedAt: null }, "Not connected yet",
    "Quorvane has never connected to this account, so it holds no credentials to browse with. Connect to continue.", { kind: "connect" }, "error"],
  ["ExpiredToken, disconnected after a connection", e("ExpiredToken"), { accountStatus: "Disconnected", accountLastConnectedAt: 5, accountLabel: label }, "Not connected",
    `Quorvane isn't connected to ${label} in this session. Connect to continue.`, { kind: "connect" }, "error"],
  ["ExpiredToken, disconnected without a last connection field", e("ExpiredToken"), { accountStatus: "Disconnected" }, "Not connected",
    "Quorvane isn't connected to this account in this session. Connect to continue.", { kind: "connect" }, "error"],
  ["ExpiredToken, needs interaction", e("ExpiredToken"), { accountStatus: "NeedsInteraction" }, "Sign-in needs you",
    "The credentials cannot be renewed on their own — they need a one-time code or a sign-in you have to complete. Re-authenticate to carry on.", { kind: "reauthenticate" }, "error"],
  ["ExpiredToken, no status", e("ExpiredToken"), { accountLabel: label }, "Session expired",
    `The temporary credentials for ${label} have expired. Re-authenticate to carry on.`, { kind: "reauthenticate" }, "error"],
  ["InvalidToken", e("InvalidToken"), {}, "Credentials not recognised",
    "AWS rejected the access key. Check the key is still active, or enter a new one.", { kind: "editCredentials" }, "error"],
  ["SignatureDoesNotMatch", e("SignatureDoesNotMatch"), { accountLabel: label }, "Signature does not match",
    `Either the secret access key for ${label} is wrong, or this computer's clock is out of sync with AWS. Check the clock first, then re-enter the secret key.`, { kind: "editCredentials" }, "error"],
  ["MfaRequired", e("MfaRequired", { accountContextId: "acct-9", mfaSerial: "arn:aws:iam::1:mfa/me" }), {}, "Multi-factor code required",
    "Enter the current code from your MFA device (arn:aws:iam::1:mfa/me).", { kind: "submitMfa", accountContextId: "acct-9", mfaSerial: "arn:aws:iam::1:mfa/me" }, "warning"],
  ["AccountMismatch", e("AccountMismatch", { expectedAccountId: "111", actualAccountId: "222" }), {}, "Account mismatch — permanently disconnected",
    "These credentials now resolve to AWS account 222, but this account is pinned to 111. Quorvane disabled it rather than act on the wrong account, and reconnecting will fail the same way. Remove it, then add it again for 111.", { kind: "removeAccount" }, "warning"],
  ["CredentialStoreUnavailable", e("CredentialStoreUnavailable"), {}, "Could not use the credential store",
    "Quorvane could not use this computer's credential store (macOS Keychain, Windows Credential Manager or a Secret Service provider), which is where account credentials are kept. Check it is installed and unlocked, then try again.", { kind: "none" }, "warning"],
  ["UnknownAccountContext", e("UnknownAccountContext", { accountContextId: "acct-x" }), {}, "Account no longer available",
    "This account is not configured any more — it was removed, or this window was holding an id from an earlier run. Quorvane refreshed the account list and cleared the selection rather than run the request under a different account. Pick another account, or add this one again.", { kind: "addAccount" }, "error"],
  ["NoSuchBucket", e("NoSuchBucket", { bucket: "logs" }), { accountLabel: label }, "Bucket not found",
    `The bucket “logs” does not exist, or is not visible for ${label}. It may belong to a different account or region.`, { kind: "refreshAccounts" }, "error"],
  ["NoSuchKey", e("NoSuchKey", { bucket: "b", key: "a/x.txt" }), {}, "Object not found",
    "“a/x.txt” is no longer in b. Somebody may have deleted it; refresh to see the current contents.", { kind: "retry" }, "error"],
  ["NoSuchKey, hidden and restorable", e("NoSuchKey", { bucket: "b", key: "k" }), { hiddenByDeleteMarker: { restorable: true } }, "Object deleted",
    "“k” was deleted from b. Earlier versions are listed below; deleting the delete marker restores it.", { kind: "none" }, "error"],
  ["NoSuchKey, hidden and not restorable", e("NoSuchKey", { bucket: "b", key: "k" }), { hiddenByDeleteMarker: { restorable: false } }, "Object deleted",
    "“k” was deleted from b. Only the delete marker is left below — every version under it has been permanently deleted, so there is nothing to restore.", { kind: "none" }, "error"],
  ["RegionRedirect with a region", e("RegionRedirect", { bucket: "b", region: "ap-south-1" }), {}, "Bucket is in another region",
    "“b” lives in ap-south-1. Add this account again with ap-south-1 as its region to browse the bucket.", { kind: "none" }, "error"],
  ["RegionRedirect without a region", e("RegionRedirect", { bucket: "b", region: null }), {}, "Bucket is in another region",
    "“b” is in a different region from this account. Add the account again with the bucket's region.", { kind: "none" }, "error"],
  ["Throttled without a delay", e("Throttled", { retryAfterMs: null }), {}, "AWS is rate-limiting these requests",
    "AWS asked us to slow down. Quorvane already backed off — try again in a moment.", { kind: "retry" }, "error"],
  ["Throttled 400 ms", e("Throttled", { retryAfterMs: 400 }), {}, "AWS is rate-limiting these requests",
    "AWS asked us to slow down. Try again in about 1 s.", { kind: "retry" }, "error"],
  ["Throttled 2500 ms", e("Throttled", { retryAfterMs: 2500 }), {}, "AWS is rate-limiting these requests",
    "AWS asked us to slow down. Try again in about 3 s.", { kind: "retry" }, "error"],
  ["Throttled 2499 ms", e("Throttled", { retryAfterMs: 2499 }), {}, "AWS is rate-limiting these requests",
    "AWS asked us to slow down. Try again in about 2 s.", { kind: "retry" }, "error"],
  ["Network", e("Network"), {}, "Cannot reach AWS",
    "The request timed out or the connection failed. Check your internet connection or VPN, then try again.", { kind: "retry" }, "error"],
  ["PathRejected, ReservedLocation", e("PathRejected", { key: "/home", reason: "ReservedLocation" }), {}, "That folder cannot be synced",
    "Quorvane cannot sync “/home”, so nothing was changed. A sync job cannot cover a whole drive, Quorvane's own files, or a folder another job is already syncing. Pick a folder inside your own documents instead.", { kind: "none" }, "warning"],
  ["PathRejected, Traversal", e("PathRejected", { key: "../x", reason: "Traversal" }), {}, "Unsafe file name — nothing written",
    "The key “../x” would escape the folder you picked (it contains “..”). Nothing was written.", { kind: "none" }, "warning"],
  ["Conflict", e("Conflict", { target: "a.txt" }), {}, "Target already exists",
    "“a.txt” already exists or changed while we worked on it. Choose how to resolve it, or retry.", { kind: "retry" }, "warning"],
  ["Cancelled", e("Cancelled"), {}, "Cancelled", "This operation was cancelled.", { kind: "none" }, "warning"],
  ["InvalidInput transferIds", e("InvalidInput", { field: "transferIds" }), {}, "Those transfers changed",
    "The transfers waiting for a decision are no longer the ones the confirmation listed, so nothing was changed. Open the prompt again to review the new list.", { kind: "none" }, "error"],
  ["InvalidInput deletePlanId", e("InvalidInput", { field: "deletePlanId" }), {}, "That confirmation expired",
    "The delete was confirmed too long ago, or it has already run, so Quorvane did not delete anything. Select the objects again to start over.", { kind: "none" }, "error"],
  ["InvalidInput selection", e("InvalidInput", { field: "selection" }), {}, "Too much in one delete",
    "This selection holds more objects than one delete can cover, so nothing was deleted. Narrow it — delete a folder at a time — and try again.", { kind: "none" }, "error"],
  ["InvalidInput other field", e("InvalidInput", { field: "endpoint.url" }), {}, "That value will not work",
    "Check “endpoint.url” and try again.", { kind: "none" }, "error"],
  ["NotImplemented", e("NotImplemented", { command: "sso_poll" }), {}, "Not available in this build",
    "“sso_poll” is part of the IPC contract but is not implemented yet.", { kind: "none" }, "warning"],
  ["UpdateVerificationFailed", e("UpdateVerificationFailed"), {}, "Update refused",
    "The update could not be verified and was not installed. Quorvane only installs builds signed with its own key, so a bad signature, a tampered download or a downgrade is refused outright. Nothing was changed on this computer. Do not retry — download a fresh copy from the Quorvane site instead.", { kind: "none" }, "warning"],
  ["UpdateUnavailable PackageManaged", e("UpdateUnavailable", { reason: "PackageManaged" }), {}, "Updates are managed by your package manager",
    "This copy of Quorvane was installed from a system package, so it does not update itself and made no network request. Use your package manager to install a newer version.", { kind: "none" }, "warning"],
  ["UpdateUnavailable CheckFailed", e("UpdateUnavailable", { reason: "CheckFailed" }), {}, "Update check could not finish",
    "Quorvane could not reach the download site, or there is no build published for this platform yet. Your installed version is unchanged; it will try again later.", { kind: "retry" }, "error"],
  ["UpdateUnavailable other", e("UpdateUnavailable", { reason: "NoBuild" }), {}, "No update available",
    "Quorvane is not offering an update (NoBuild). Your installed version is unchanged.", { kind: "none" }, "error"],
  ["BrowserUnavailable", e("BrowserUnavailable"), {}, "No web browser available",
    "Quorvane could not open a web browser on this computer. Copy the address below and open it on a device that has one.", { kind: "none" }, "warning"],
  ["Internal", e("Internal"), {}, "Something went wrong",
    "Quorvane hit an unexpected problem. The details are in the app log (with secrets redacted).", { kind: "retry" }, "error"],
  ["an unknown kind", e("Mystery"), {}, "Something went wrong", "Quorvane received an error it does not recognise.", { kind: "none" }, "error"],
];

describe("presentError", () => {
  it.each(rows)("%s", (_name, error, context, title, detail, action, severity) => {
    expect(presentError(error, context)).toEqual({ title, detail, message: "core says", severity, action });
  });

  it("gives an empty message when the error has none, also for an unknown kind", () => {
    expect(presentError({ kind: "Mystery" } as CoreError).message).toBe("");
    expect(presentError({ kind: "Network", message: 5 } as unknown as CoreError).message).toBe("");
  });

  it("escapes and shortens a key full of control characters to 120 with one ellipsis", () => {
    const key = "\u0007".repeat(100) + "end";
    const detail = presentError(e("PathRejected", { key, reason: "InvalidCharacter" })).detail;
    const shown = detail.slice(1, detail.indexOf("”"));
    expect(shown).toHaveLength(120);
    expect(shown.split("…")).toHaveLength(2);
    expect(shown.startsWith("\\u0007")).toBe(true);
    expect(shown.endsWith("end")).toBe(true);
    expect(detail).not.toMatch(/\u0007/);
  });

  it("keeps the line breaks and tabs of the core's message and escapes the rest", () => {
    expect(presentError({ kind: "Network", message: "first\n\tsecond\r\u202E" }).message).toBe("first\n\tsecond\\u000D\\u202E");
  });

  it("escapes outside texts that are shown whole: message, region and reason", () => {
    const rlo = "\u202E";
    const p1 = presentError({ kind: "Network", message: `fail${rlo}ed` });
    expect(p1.message).toBe("fail\\u202Eed");
    const p2 = presentError(e("RegionRedirect", { bucket: "b", region: `eu${rlo}-west-1` }));
    expect(p2.detail).toBe("“b” lives in eu\\u202E-west-1. Add this account again with eu\\u202E-west-1 as its region to browse the bucket.");
    const p3 = presentError(e("UpdateUnavailable", { reason: `x\u200By` }));
    expect(p3.detail).toContain("(x\\u200By)");
    expect(pathRejectedText(`odd\u0000`, "k")).toBe("The local path for this object was refused (odd\\u0000). Nothing was written.");
    // The region is escaped but never shortened.
    const long = "r".repeat(200);
    expect(presentError(e("RegionRedirect", { bucket: "b", region: long })).detail).toContain(long);
  });

  it("shortens fields to their own limits", () => {
    const f = "f".repeat(100);
    expect(presentError(e("InvalidInput", { field: f })).detail).toBe(`Check “${"f".repeat(30)}…${"f".repeat(29)}” and try again.`);
    const c = "c".repeat(100);
    expect(presentError(e("NotImplemented", { command: c })).detail.indexOf("”")).toBe(81);
    const id = "9".repeat(30);
    expect(presentError(e("AccountMismatch", { expectedAccountId: id, actualAccountId: "1" })).detail).toContain(
      `pinned to ${"9".repeat(12)}…${"9".repeat(11)}.`,
    );
  });
});

describe("pathRejectedText", () => {
  it.each([
    ["Absolute", "The key “/etc” looks like an absolute path. Nothing was written."],
    ["ReservedName", "“/etc” is a name this operating system reserves (such as CON or NUL). Nothing was written."],
    ["InvalidCharacter", "“/etc” contains characters this operating system does not allow in a file name. Nothing was written."],
    ["TooLong", "The local path for “/etc” would be too long for this operating system. Try a destination folder closer to the drive root."],
    ["Empty", "The key “/etc” has no usable file name. Nothing was written."],
    ["OutsideGrant", "The target for “/etc” is outside the folder you picked. Nothing was written."],
    ["Sideways", "The local path for this object was refused (Sideways). Nothing was written."],
  ])("%s", (reason, text) => {
    expect(pathRejectedText(reason, "/etc")).toBe(text);
  });
});

describe("recoveryActionLabel", () => {
  it.each([
    [{ kind: "retry" }, "Try again"],
    [{ kind: "connect" }, "Connect"],
    [{ kind: "reauthenticate" }, "Re-authenticate"],
    [{ kind: "submitMfa", accountContextId: "a", mfaSerial: "m" }, "Enter MFA code"],
    [{ kind: "editCredentials" }, "Edit credentials"],
    [{ kind: "addAccount" }, "Add account"],
    [{ kind: "removeAccount" }, "Remove account"],
    [{ kind: "refreshAccounts" }, "Refresh accounts"],
    [{ kind: "none" }, null],
  ] as const)("%j", (action, text) => {
    expect(recoveryActionLabel(action)).toBe(text);
  });
});
