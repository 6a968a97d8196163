// The Identity Center sign-in's steps, texts and role rules, apart from the panel that shows them.
import { escapeControlChars } from "../format";
import type { SsoRole, SsoStartResponse } from "../ipc/types";

export type SsoStep =
  | { step: "form" }
  | ({ step: "authorizing" } & Pick<SsoStartResponse, "flow" | "userCode" | "verificationUri" | "expiresAt" | "pollIntervalSecs"> & {
        flowId: string;
      })
  | { step: "roles"; roles: SsoRole[] };

export const ssoStepLabels: Record<SsoStep["step"], string> = {
  form: "Identity Center sign-in",
  authorizing: "Waiting for you to approve the sign-in",
  roles: "Roles to add",
};

export const noRolesText = "No AWS account roles are assigned to you through this sign-in.";

export const roleKey = (role: SsoRole) => `${role.accountId}/${role.roleName}`;

/** The roles in their offered order, each role key once: a second copy would become a second account. */
export function uniqueRoles(roles: readonly SsoRole[]): SsoRole[] {
  const seen = new Set<string>();
  return roles.filter((role) => {
    const key = roleKey(role);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** Never faster than once a second, whatever the core asks. */
export const pollDelayMs = (pollIntervalSecs: number) =>
  Math.max(1, Number.isFinite(pollIntervalSecs) ? pollIntervalSecs : 1) * 1000;

export const roleName = (role: SsoRole) => escapeControlChars(role.accountName ?? role.accountId);

export const roleLabel = (role: SsoRole, added: boolean) =>
  `${roleName(role)} · ${escapeControlChars(role.accountId)} · ${escapeControlChars(role.roleName)}${added ? " · added" : ""}`;

export const addRolesLabel = (n: number) => (n === 1 ? "Add 1 account" : `Add ${n} accounts`);

export function approvalText(flow: SsoStartResponse["flow"], userCode: string | null): string {
  if (flow === "AuthorizationCode")
    return "Your browser should now be asking you to approve this sign-in. Approve it there, then come back to this window.";
  if (userCode == null)
    return "Your browser should now be asking you to approve this sign-in, but Quorvane did not receive a code to compare. Cancel and try again if the browser is showing one.";
  return "Your browser should now be asking you to confirm this code. Check it matches before you approve:";
}
