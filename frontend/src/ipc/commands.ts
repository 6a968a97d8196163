// One wrapper per IPC command; commands.json holds the same list for the shell's allow-list.
import { invokeCommand as cmd, invokeStreaming as stream } from "./invoke";
import type * as T from "./types";

type On<E> = (event: E) => void;

export const settingsGet = () => cmd<T.Settings>("settings_get");
export const settingsUpdate = (request: T.UpdateSettingsRequest) => cmd<T.Settings>("settings_update", request);

export const appInfo = () => cmd<T.AppInfo>("app_info");
export const appOpenPrivacyNotice = () => cmd<null>("app_open_privacy_notice");
export const appOpenLicenceTerms = () => cmd<null>("app_open_licence_terms");

export const fsPickUploadFiles = () => cmd<T.Grant[] | null>("fs_pick_upload_files");
export const fsPickUploadFolder = () => cmd<T.Grant | null>("fs_pick_upload_folder");
export const fsPickDownloadDir = () => cmd<T.Grant | null>("fs_pick_download_dir");
export const fsPickSyncFolder = () => cmd<T.Grant | null>("fs_pick_sync_folder");
export const fsSubscribeDrops = (onEvent: On<T.DropEvent>) => stream<null, T.DropEvent>("fs_subscribe_drops", undefined, onEvent);

export const accountsList = () => cmd<T.AccountView[]>("accounts_list");
export const accountsListProfiles = () => cmd<T.ProfileSummary[]>("accounts_list_profiles");
export const accountsAdd = (request: T.AddAccountRequest) => cmd<T.AccountView>("accounts_add", request);
export const accountsConnect = (request: T.AccountRef) => cmd<T.AccountView>("accounts_connect", request);
export const accountsRemove = (request: T.AccountRef) => cmd<T.RemoveAccountResponse>("accounts_remove", request);
export const accountsSetLocations = (request: T.SetLocationsRequest) =>
  cmd<T.ManualLocation[]>("accounts_set_locations", request);
export const accountsSubmitMfa = (request: T.SubmitMfaRequest) => cmd<T.AccountView>("accounts_submit_mfa", request);

export const ssoStart = (request: T.SsoStartRequest) => cmd<T.SsoStartResponse>("sso_start", request);
export const ssoPoll = (request: T.SsoFlowRef) => cmd<T.SsoPollResponse>("sso_poll", request);
export const ssoCancel = (request: T.SsoFlowRef) => cmd<null>("sso_cancel", request);

export const bucketsList = (request: T.AccountRef) => cmd<T.BucketSummary[]>("buckets_list", request);
export const bucketsGetVersioning = (request: T.BucketRef) => cmd<T.VersioningState>("buckets_get_versioning", request);
export const objectsHead = (request: T.HeadObjectRequest) => cmd<T.ObjectDetails>("objects_head", request);
export const objectsPresignGet = (request: T.PresignGetRequest) => cmd<T.PresignedGetUrl>("objects_presign_get", request);
export const objectsListCancel = (request: T.ListingRef) => cmd<null>("objects_list_cancel", request);
export const objectsList = (request: T.ListObjectsRequest, onEvent: On<T.ListingEvent>) =>
  stream<T.ListingStarted, T.ListingEvent>("objects_list", request, onEvent);
export const objectsListDeleted = (request: T.ListObjectsRequest, onEvent: On<T.ListingEvent>) =>
  stream<T.ListingStarted, T.ListingEvent>("objects_list_deleted", request, onEvent);

export const transfersSubscribe = (onEvent: On<T.TransferEvent>) =>
  stream<T.TransferView[], T.TransferEvent>("transfers_subscribe", undefined, onEvent);
export const transfersClearFinished = () => cmd<null>("transfers_clear_finished");
export const transfersEnqueueUpload = (request: T.EnqueueUploadRequest) =>
  cmd<T.TransferView[]>("transfers_enqueue_upload", request);
export const transfersEnqueueDownload = (request: T.EnqueueDownloadRequest) =>
  cmd<T.TransferView[]>("transfers_enqueue_download", request);
export const transfersEnqueueCopy = (request: T.EnqueueCopyRequest) => cmd<T.TransferView[]>("transfers_enqueue_copy", request);
export const transfersPause = (request: T.TransferRef) => cmd<null>("transfers_pause", request);
export const transfersResume = (request: T.TransferRef) => cmd<null>("transfers_resume", request);
export const transfersCancel = (request: T.TransferRef) => cmd<null>("transfers_cancel", request);
export const transfersRetry = (request: T.TransferRef) => cmd<null>("transfers_retry", request);
export const transfersResolveConflict = (request: T.ResolveConflictRequest) => cmd<null>("transfers_resolve_conflict", request);
export const transfersPlanCopy = (request: T.CopyPlanRequest) => cmd<T.CopyPlan>("transfers_plan_copy", request);

export const objectsDeletePlan = (request: T.DeletePlanRequest) => cmd<T.DeletePlan>("objects_delete_plan", request);
export const objectsDeleteCancel = (request: T.DeleteRef) => cmd<null>("objects_delete_cancel", request);
export const objectsListVersions = (request: T.ObjectKeyRef) => cmd<T.ObjectVersions>("objects_list_versions", request);
export const objectsDeleteExecute = (request: T.DeleteExecuteRequest, onEvent: On<T.DeleteEvent>) =>
  stream<T.DeleteRef, T.DeleteEvent>("objects_delete_execute", request, onEvent);

export const syncJobsList = () => cmd<T.SyncJob[]>("sync_jobs_list");
export const syncJobsCreate = (request: T.CreateSyncJobRequest) => cmd<T.SyncJob>("sync_jobs_create", request);
export const syncJobsUpdate = (request: T.UpdateSyncJobRequest) => cmd<T.SyncJob>("sync_jobs_update", request);
export const syncJobsRemove = (request: T.SyncJobRef) => cmd<null>("sync_jobs_remove", request);
export const syncJobsRunNow = (request: T.SyncJobRef) => cmd<null>("sync_jobs_run_now", request);
export const syncLogGet = (request: T.GetSyncLogRequest) => cmd<T.SyncLogEntry[]>("sync_log_get", request);
export const syncSubscribe = (onEvent: On<T.SyncEvent>) =>
  stream<T.SyncJobStatus[], T.SyncEvent>("sync_subscribe", undefined, onEvent);

export const updatesCheck = () => cmd<T.UpdateCheckResult>("updates_check");
export const updatesRelaunch = () => cmd<null>("updates_relaunch");
export const updatesInstall = (request: T.InstallUpdateRequest, onEvent: On<T.UpdateProgress>) =>
  stream<null, T.UpdateProgress>("updates_install", request, onEvent);
