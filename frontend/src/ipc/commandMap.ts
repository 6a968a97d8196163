// Request, reply and event types of every command. The names come from the generated list,
// so a command added to commands.json without an entry here fails to compile.
import type { commandSpecs } from "./commandNames.gen";
import type * as T from "./types";

type Spec = (typeof commandSpecs)[number];
export type CommandName = Spec["name"];

type NoRequest = undefined;
type Plain<Req, Rep> = { request: Req; reply: Rep; event: never };
type Stream<Req, Rep, Ev> = { request: Req; reply: Rep; event: Ev };

export interface CommandMap {
  settings_get: Plain<NoRequest, T.Settings>;
  settings_update: Plain<T.UpdateSettingsRequest, T.Settings>;
  app_info: Plain<NoRequest, T.AppInfo>;
  app_open_privacy_notice: Plain<NoRequest, null>;
  app_open_licence_terms: Plain<NoRequest, null>;
  fs_pick_upload_files: Plain<NoRequest, T.Grant[] | null>;
  fs_pick_upload_folder: Plain<NoRequest, T.Grant | null>;
  fs_pick_download_dir: Plain<NoRequest, T.Grant | null>;
  fs_pick_sync_folder: Plain<NoRequest, T.Grant | null>;
  fs_subscribe_drops: Stream<NoRequest, null, T.DropEvent>;
  accounts_list: Plain<NoRequest, T.AccountView[]>;
  accounts_list_profiles: Plain<NoRequest, T.ProfileSummary[]>;
  accounts_add: Plain<T.AddAccountRequest, T.AccountView>;
  accounts_connect: Plain<T.AccountRef, T.AccountView>;
  accounts_remove: Plain<T.AccountRef, T.RemoveAccountResponse>;
  accounts_set_locations: Plain<T.SetLocationsRequest, T.ManualLocation[]>;
  accounts_submit_mfa: Plain<T.SubmitMfaRequest, T.AccountView>;
  sso_start: Plain<T.SsoStartRequest, T.SsoStartResponse>;
  sso_poll: Plain<T.SsoFlowRef, T.SsoPollResponse>;
  sso_cancel: Plain<T.SsoFlowRef, null>;
  buckets_list: Plain<T.AccountRef, T.BucketSummary[]>;
  buckets_get_versioning: Plain<T.BucketRef, T.VersioningState>;
  objects_head: Plain<T.HeadObjectRequest, T.ObjectDetails>;
  objects_presign_get: Plain<T.PresignGetRequest, T.PresignedGetUrl>;
  objects_list_cancel: Plain<T.ListingRef, null>;
  objects_list: Stream<T.ListObjectsRequest, T.ListingStarted, T.ListingEvent>;
  objects_list_deleted: Stream<T.ListObjectsRequest, T.ListingStarted, T.ListingEvent>;
  transfers_subscribe: Stream<NoRequest, T.TransferView[], T.TransferEvent>;
  transfers_clear_finished: Plain<NoRequest, null>;
  transfers_enqueue_upload: Plain<T.EnqueueUploadRequest, T.TransferView[]>;
  transfers_enqueue_download: Plain<T.EnqueueDownloadRequest, T.TransferView[]>;
  transfers_enqueue_copy: Plain<T.EnqueueCopyRequest, T.TransferView[]>;
  transfers_pause: Plain<T.TransferRef, null>;
  transfers_resume: Plain<T.TransferRef, null>;
  transfers_cancel: Plain<T.TransferRef, null>;
  transfers_retry: Plain<T.TransferRef, null>;
  transfers_resolve_conflict: Plain<T.ResolveConflictRequest, null>;
  transfers_plan_copy: Plain<T.CopyPlanRequest, T.CopyPlan>;
  objects_delete_plan: Plain<T.DeletePlanRequest, T.DeletePlan>;
  objects_delete_cancel: Plain<T.DeleteRef, null>;
  objects_list_versions: Plain<T.ObjectKeyRef, T.ObjectVersions>;
  objects_delete_execute: Stream<T.DeleteExecuteRequest, T.DeleteRef, T.DeleteEvent>;
  sync_jobs_list: Plain<NoRequest, T.SyncJob[]>;
  sync_jobs_create: Plain<T.CreateSyncJobRequest, T.SyncJob>;
  sync_jobs_update: Plain<T.UpdateSyncJobRequest, T.SyncJob>;
  sync_jobs_remove: Plain<T.SyncJobRef, null>;
  sync_jobs_run_now: Plain<T.SyncJobRef, null>;
  sync_log_get: Plain<T.GetSyncLogRequest, T.SyncLogEntry[]>;
  sync_subscribe: Stream<NoRequest, T.SyncJobStatus[], T.SyncEvent>;
  updates_check: Plain<NoRequest, T.UpdateCheckResult>;
  updates_relaunch: Plain<NoRequest, null>;
  updates_install: Stream<T.InstallUpdateRequest, null, T.UpdateProgress>;
}

// Both directions: every listed name has an entry, and no entry lacks a listed name.
type Exact<A, B> = [A] extends [B] ? ([B] extends [A] ? true : never) : never;
export const namesMatch: Exact<keyof CommandMap, CommandName> = true;

type SpecOf<N extends CommandName> = Extract<Spec, { name: N }>;
// The list's flags and the map agree: a request exactly where the list says so, events only on channels.
type FlagsAgree = {
  [N in CommandName]: Exact<SpecOf<N>["request"], CommandMap[N]["request"] extends undefined ? false : true> &
    Exact<SpecOf<N>["channel"], [CommandMap[N]["event"]] extends [never] ? false : true>;
};
export const flagsAgree: FlagsAgree[CommandName] = true;

export type PlainCommand = { [N in CommandName]: SpecOf<N>["channel"] extends true ? never : N }[CommandName];
export type StreamingCommand = Exclude<CommandName, PlainCommand>;
export type RequestOf<N extends CommandName> = CommandMap[N]["request"];
export type ReplyOf<N extends CommandName> = CommandMap[N]["reply"];
export type EventOf<N extends CommandName> = CommandMap[N]["event"];
/** The request argument, present exactly when the command takes one. */
export type RequestArgs<N extends CommandName> = SpecOf<N>["request"] extends true ? [request: RequestOf<N>] : [];
