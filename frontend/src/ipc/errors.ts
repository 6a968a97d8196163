export const knownErrorKinds = [
  "AccessDenied",
  "ExpiredToken",
  "InvalidToken",
  "SignatureDoesNotMatch",
  "MfaRequired",
  "AccountMismatch",
  "CredentialStoreUnavailable",
  "UnknownAccountContext",
  "NoSuchBucket",
  "NoSuchKey",
  "RegionRedirect",
  "Throttled",
  "Network",
  "PathRejected",
  "Conflict",
  "Cancelled",
  "InvalidInput",
  "NotImplemented",
  "UpdateVerificationFailed",
  "UpdateUnavailable",
  "BrowserUnavailable",
  "Internal",
] as const;

export type CoreErrorKind = (typeof knownErrorKinds)[number];

export interface CoreError {
  kind: string;
  message: string;
  accountContextId?: string;
  mfaSerial?: string;
  expectedAccountId?: string;
  actualAccountId?: string;
  bucket?: string;
  key?: string;
  region?: string | null;
  retryAfterMs?: number | null;
  reason?: string;
  target?: string;
  field?: string;
  command?: string;
}

const kindSet: ReadonlySet<string> = new Set(knownErrorKinds);

export function isCoreError(value: unknown): value is CoreError {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as { kind?: unknown }).kind === "string" &&
    kindSet.has((value as { kind: string }).kind)
  );
}

export function toCoreError(value: unknown): CoreError {
  if (isCoreError(value)) return value;
  return { kind: "Internal", message: typeof value === "string" ? value : "Unexpected IPC failure." };
}
