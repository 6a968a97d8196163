// The job form's rules: what it checks before sending, and what it sends.
import { escapeControlChars } from "../format";
import type { CoreError } from "../ipc/errors";
import type { CreateSyncJobRequest, SyncDirection, SyncJob, UpdateSyncJobRequest } from "../ipc/types";
import { intervalMinutes, parseIntervalMinutes } from "./syncTexts";

export interface SyncJobFormValues {
  accountContextId: string | null;
  bucket: string;
  prefix: string;
  /** The grant of a folder picked in this dialog, or null. */
  folder: { grantId: string; path: string } | null;
  direction: SyncDirection;
  interval: string;
  enabled: boolean;
}

export type SyncFormField = "bucket" | "prefix" | "folder" | "intervalSecs";
export type SyncFormErrors = Partial<Record<SyncFormField, string>>;

export function initialFormValues(job: SyncJob | null, accountContextId: string | null): SyncJobFormValues {
  if (!job) return { accountContextId, bucket: "", prefix: "", folder: null, direction: "Upload", interval: "5", enabled: true };
  return {
    accountContextId: job.accountContextId,
    bucket: job.bucket,
    prefix: job.prefix,
    folder: null,
    direction: job.direction,
    interval: String(intervalMinutes(job.intervalSecs)),
    enabled: job.enabled,
  };
}

export function normalisePrefix(prefix: string): string {
  const stripped = prefix.replace(/^\/+/, "");
  return stripped === "" || stripped.endsWith("/") ? stripped : `${stripped}/`;
}

/** Whether the edit points the job at another folder, bucket or prefix. */
export function repoints(job: SyncJob, values: SyncJobFormValues): boolean {
  return values.folder !== null || values.bucket.trim() !== job.bucket || normalisePrefix(values.prefix) !== job.prefix;
}

export type Submission =
  | { errors: SyncFormErrors }
  | { create: CreateSyncJobRequest }
  | { update: UpdateSyncJobRequest };

export function formSubmission(job: SyncJob | null, values: SyncJobFormValues): Submission {
  const errors: SyncFormErrors = {};
  const bucket = values.bucket.trim();
  if (bucket === "") errors.bucket = "A bucket name is required.";
  const interval = parseIntervalMinutes(values.interval);
  if ("error" in interval) errors.intervalSecs = interval.error;
  if (!job && !values.folder) errors.folder = "Choose the folder on this computer to keep in step.";
  if (!job && !values.accountContextId) errors.bucket = "Add an account before making a sync job.";
  if (Object.keys(errors).length > 0 || "error" in interval) return { errors };
  const prefix = normalisePrefix(values.prefix);
  if (!job) {
    return {
      create: {
        accountContextId: values.accountContextId!,
        bucket,
        prefix,
        folder: values.folder!.grantId,
        direction: values.direction,
        intervalSecs: interval.secs,
        enabled: values.enabled,
      },
    };
  }
  const update: UpdateSyncJobRequest = { jobId: job.jobId };
  if (values.folder) update.folder = values.folder.grantId;
  if (bucket !== job.bucket) update.bucket = bucket;
  if (prefix !== job.prefix) update.prefix = prefix;
  if (values.direction !== job.direction) update.direction = values.direction;
  // Minutes, not seconds: a 90-second job shows 2 and must keep its 90 when the field is left alone.
  if (interval.secs / 60 !== intervalMinutes(job.intervalSecs)) update.intervalSecs = interval.secs;
  if (values.enabled !== job.enabled) update.enabled = values.enabled;
  return { update };
}

const fieldErrors = new Set<string>(["bucket", "prefix", "folder", "intervalSecs"]);

/** The field a core refusal belongs to, or null for the form's own notice. */
export function refusalField(error: CoreError): { field: SyncFormField; text: string } | null {
  const field = error.field;
  if (error.kind !== "InvalidInput" || typeof field !== "string" || !fieldErrors.has(field)) return null;
  return { field: field as SyncFormField, text: escapeControlChars(error.message) };
}
