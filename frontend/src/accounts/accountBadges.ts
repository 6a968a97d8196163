import type { AccountStatus } from "../ipc/types";

export const credentialSourceLabels: Record<string, string> = {
  Profile: "Shared profile",
  AccessKey: "Access key",
  AssumeRole: "Assumed role",
  Sso: "IAM Identity Center",
  Environment: "Environment",
};

export type Tone = "ok" | "neutral" | "warn" | "error";

export const accountStatusBadge: Record<AccountStatus, { label: string; tone: Tone }> = {
  Connected: { label: "Connected", tone: "ok" },
  Disconnected: { label: "Not connected", tone: "neutral" },
  NeedsInteraction: { label: "Action needed", tone: "warn" },
  Expired: { label: "Expired", tone: "warn" },
  Error: { label: "Error", tone: "error" },
};

export const connectActionLabel = (status: AccountStatus) =>
  status === "Connected" ? "Reconnect" : status === "Disconnected" ? "Connect" : "Re-authenticate";
