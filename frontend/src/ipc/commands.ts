// One wrapper per IPC command; their types come from the command map (commandMap.ts).
import { invokeCommand as cmd, invokeStreaming as stream } from "./invoke";
import type * as T from "./types";

type On<E> = (event: E) => void;

export const settingsGet = () => cmd("settings_get");
export const settingsUpdate = (request: T.UpdateSettingsRequest) => cmd("settings_update", request);

export const appInfo = () => cmd("app_info");
export const appOpenPrivacyNotice = () => cmd("app_open_privacy_notice");
export const appOpenLicenceTerms = () => cmd("app_open_licence_terms");

export const fsPickUploadFiles = () => cmd("fs_pick_upload_files");
export const fsPickUploadFolder = () => cmd("fs_pick_upload_folder");
export const fsPickDownloadDir = () => cmd("fs_pick_download_dir");
export const fsPickSyncFolder = () => cmd("fs_pick_sync_folder");
export const fsSubscribeDrops = (onEvent: On<T.DropEvent>) => stream("fs_subscribe_drops", undefined, onEvent);

export const accountsList = () => cmd("accounts_list");
export const accountsListProfiles = () => cmd("accounts_list_profiles");
export const accountsAdd = (request: T.AddAccountRequest) => cmd("accounts_add", request);
export const accountsConnect = (request: T.AccountRef) => cmd("accounts_connect", request);
export const accountsRemove = (request: T.AccountRef) => cmd("accounts_remove", request);
export const accountsSetLocations = (request: T.SetLocationsRequest) =>
  cmd("accounts_set_locations", request);
export const accountsSubmitMfa = (request: T.SubmitMfaRequest) => cmd("accounts_submit_mfa", request);

export const ssoStart = (request: T.SsoStartRequest) => cmd("sso_start", request);
export const ssoPoll = (request: T.SsoFlowRef) => cmd("sso_poll", request);
export const ssoCancel = (request: T.SsoFlowRef) => cmd("sso_cancel", request);

export const bucketsList = (request: T.AccountRef) => cmd("buckets_list", request);
export const bucketsGetVersioning = (request: T.BucketRef) => cmd("buckets_get_versioning", request);
export const objectsHead = (request: T.HeadObjectRequest) => cmd("objects_head", request);
export const objectsPresignGet = (request: T.PresignGetRequest) => cmd("objects_presign_get", request);
export const objectsListCancel = (request: T.ListingRef) => cmd("objects_list_cancel", request);
export const objectsList = (request: T.ListObjectsRequest, onEvent: On<T.ListingEvent>) =>
  stream("objects_list", request, onEvent);
export const objectsListDeleted = (request: T.ListObjectsRequest, onEvent: On<T.ListingEvent>) =>
  stream("objects_list_deleted", request, onEvent);

export const transfersSubscribe = (onEvent: On<T.TransferEvent>) =>
  stream("transfers_subscribe", undefined, onEvent);
export const transfersClearFinished = () => cmd("transfers_clear_finished");
export const transfersEnqueueUpload = (request: T.EnqueueUploadRequest) =>
  cmd("transfers_enqueue_upload", request);
export const transfersEnqueueDownload = (request: T.EnqueueDownloadRequest) =>
  cmd("transfers_enqueue_download", request);
export const transfersEnqueueCopy = (request: T.EnqueueCopyRequest) => cmd("transfers_enqueue_copy", request);
export const transfersPause = (request: T.TransferRef) => cmd("transfers_pause", request);
export const transfersResume = (request: T.TransferRef) => cmd("transfers_resume", request);
export const transfersCancel = (request: T.TransferRef) => cmd("transfers_cancel", request);
export const transfersRetry = (request: T.TransferRef) => cmd("transfers_retry", request);
export const transfersResolveConflict = (request: T.ResolveConflictRequest) => cmd("transfers_resolve_conflict", request);
export const transfersPlanCopy = (request: T.CopyPlanRequest) => cmd("transfers_plan_copy", request);

export const objectsDeletePlan = (request: T.DeletePlanRequest) => cmd("objects_delete_plan", request);
export const objectsDeleteCancel = (request: T.DeleteRef) => cmd("objects_delete_cancel", request);
export const objectsListVersions = (request: T.ObjectKeyRef) => cmd("objects_list_versions", request);
export const objectsDeleteExecute = (request: T.DeleteExecuteRequest, onEvent: On<T.DeleteEvent>) =>
  stream("objects_delete_execute", request, onEvent);

export const syncJobsList = () => cmd("sync_jobs_list");
export const syncJobsCreate = (request: T.CreateSyncJobRequest) => cmd("sync_jobs_create", request);
export const syncJobsUpdate = (request: T.UpdateSyncJobRequest) => cmd("sync_jobs_update", request);
export const syncJobsRemove = (request: T.SyncJobRef) => cmd("sync_jobs_remove", request);
export const syncJobsRunNow = (request: T.SyncJobRef) => cmd("sync_jobs_run_now", request);
export const syncLogGet = (request: T.GetSyncLogRequest) => cmd("sync_log_get", request);
export const syncSubscribe = (onEvent: On<T.SyncEvent>) =>
  stream("sync_subscribe", undefined, onEvent);

export const updatesCheck = () => cmd("updates_check");
export const updatesRelaunch = () => cmd("updates_relaunch");
export const updatesInstall = (request: T.InstallUpdateRequest, onEvent: On<T.UpdateProgress>) =>
  stream("updates_install", request, onEvent);
