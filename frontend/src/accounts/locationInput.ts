// Checks and parsing of a location's fields before anything is sent.
import type { CoreError } from "../ipc/errors";
import type { ManualLocation } from "../ipc/types";
import { displayText, truncateMiddle, type DisplayText } from "../format";

export const maxLocations = 100;
export const prefixNamesError = "That path already names a prefix. Clear the prefix field, or paste the bucket name on its own.";

export interface LocationFields {
  bucket: string;
  prefix: string;
  region: string;
}

export type FieldErrors = Partial<Record<keyof LocationFields, string>>;

const isArn = (t: string) => t.toLowerCase().startsWith("arn:") && t.includes(":s3:::");

export function looksLikeS3Address(text: string): boolean {
  const t = text.trim();
  return t.toLowerCase().startsWith("s3://") || isArn(t);
}

export function normalizePrefix(text: string): string {
  const stripped = text.replace(/^\/+/, "");
  if (stripped === "") return "";
  return stripped.endsWith("/") ? stripped : stripped + "/";
}

export function parseLocationInput(text: string): { bucket: string; prefix: string } | null {
  const t = text.trim();
  if (t === "") return null;
  let path: string;
  if (t.toLowerCase().startsWith("s3://")) path = t.slice(5);
  else if (isArn(t)) path = t.slice(t.indexOf(":s3:::") + 6);
  else if (t.includes("/")) path = t;
  else return null;
  const slash = path.indexOf("/");
  if (slash < 0) return { bucket: path, prefix: "" };
  return { bucket: path.slice(0, slash), prefix: normalizePrefix(path.slice(slash + 1)) };
}

const ipLike = (name: string) => {
  const parts = name.split(".");
  return parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255);
};

export function bucketNameError(raw: string, awsNaming: boolean): string | null {
  const name = raw.trim();
  if (name === "") return "Enter the name of a bucket.";
  if (name.length > 255) return "A bucket name must be at most 255 characters.";
  if (!/^[A-Za-z0-9._-]+$/.test(name)) return "A bucket name may only contain letters, digits, '.', '-' and '_'.";
  if (name.includes("..") || /^\.+$/.test(name)) return "That is not a valid bucket name.";
  if (!awsNaming) return null;
  if (name.length < 3 || name.length > 63) return "An S3 bucket name is 3 to 63 characters long.";
  if (!/^[a-z0-9.-]+$/.test(name)) return "An S3 bucket name may only contain lowercase letters, digits, '.' and '-'.";
  if (!/^[a-z0-9]/.test(name) || !/[a-z0-9]$/.test(name)) return "An S3 bucket name must start and end with a letter or a digit.";
  if (name.includes(".-") || name.includes("-.")) return "An S3 bucket name must not contain '..', '.-' or '-.'.";
  if (ipLike(name)) return "An S3 bucket name must not look like an IP address.";
  return null;
}

export function checkLocationFields(fields: LocationFields, awsNaming: boolean): FieldErrors {
  const errors: FieldErrors = {};
  const bucket = bucketNameError(fields.bucket, awsNaming);
  if (bucket) errors.bucket = bucket;
  const prefix = normalizePrefix(fields.prefix);
  if (/[\u0000-\u001F\u007F-\u009F]/.test(prefix)) errors.prefix = "A prefix must not contain control characters.";
  else if (new TextEncoder().encode(prefix).length > 1024) errors.prefix = "A prefix must be at most 1024 bytes when UTF-8 encoded.";
  const region = fields.region.trim();
  if (region !== "" && (region.length > 32 || !/^[a-z0-9-]+$/.test(region) || region.startsWith("-") || region.endsWith("-"))) {
    errors.region = "That is not a valid AWS region name.";
  }
  return errors;
}

/** The entry and field a core refusal names, from "locations[<index>].<field>". */
export function locationFieldFromError(error: CoreError): { index: number; field: keyof LocationFields } | null {
  if (error.kind !== "InvalidInput" || typeof error.field !== "string") return null;
  const match = /^locations\[(\d+)\]\.(bucket|prefix|region)$/.exec(error.field);
  return match ? { index: Number(match[1]), field: match[2] as keyof LocationFields } : null;
}

const withoutSlash = (prefix: string) => prefix.replace(/\/$/, "");

export function locationFullLabel(l: Pick<ManualLocation, "bucket" | "prefix">): DisplayText {
  return l.prefix === "" ? truncateMiddle(l.bucket, 300) : displayText`${truncateMiddle(l.bucket, 300)}/${truncateMiddle(withoutSlash(l.prefix), 300)}`;
}

export function locationShortLabel(l: Pick<ManualLocation, "bucket" | "prefix">): DisplayText {
  return l.prefix === "" ? truncateMiddle(l.bucket, 120) : displayText`${truncateMiddle(l.bucket, 120)}/${truncateMiddle(withoutSlash(l.prefix), 48)}`;
}
