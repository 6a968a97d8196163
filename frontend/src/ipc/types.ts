import type { CoreError } from "./errors";

export type Millis = number;

export interface AppInfo {
  appVersion: string;
  ipcContractVersion: string;
  os: string;
  arch: string;
  trayAvailable: boolean;
  /** The build's update manifest address and legal pages, for Settings to show. */
  updateEndpoint: string;
  licenceTermsAddress: string;
  privacyNoticeAddress: string;
  /** What this build does about updates. */
  updateSupport: "SelfUpdating" | "PackageManaged" | "NotConfigured";
}

export interface Settings {
  updateCheckEnabled: boolean;
  splitView: { on: boolean; ratio: number };
  keepRunningInTray: boolean;
}

export interface UpdateSettingsRequest {
  updateCheckEnabled?: boolean | null;
  splitView?: { on: boolean; ratio: number } | null;
  keepRunningInTray?: boolean | null;
}

export type GrantAccess = "Read" | "Write" | "Sync";

export interface Grant {
  grantId: string;
  path: string;
  isDir: boolean;
  /** Absent for a folder. */
  size: number | null;
  access: GrantAccess;
}

export type DropEvent =
  | { event: "Hover" }
  | { event: "Cancelled" }
  | { event: "Dropped"; grants: Grant[]; rejected: number };

export type AccountStatus = "Disconnected" | "Connected" | "NeedsInteraction" | "Expired" | "Error";

export interface EndpointConfig {
  url: string;
  forcePathStyle: boolean;
}

export interface ManualLocation {
  locationId: string;
  bucket: string;
  prefix: string;
  region: string | null;
}

export interface ManualLocationInput {
  locationId: string | null;
  bucket: string;
  prefix: string;
  region: string | null;
}

export interface AccountView {
  accountContextId: string;
  displayName: string;
  source: string;
  status: AccountStatus;
  accountId: string | null;
  principalArn?: string | null;
  region: string | null;
  endpoint: EndpointConfig | null;
  credentialsExpireAt: Millis | null;
  lastConnectedAt: Millis | null;
  plaintextOnDisk: boolean;
  sessionOnly: boolean;
  locations: ManualLocation[];
}

export interface ProfileSummary {
  name: string;
  kind: "Static" | "AssumeRole" | "CredentialProcess" | "Sso" | "Other";
  region: string | null;
  ssoSession: string | null;
  roleArn: string | null;
  requiresMfa: boolean;
}

export type AddAccountRequest = { source: "Profile" | "AccessKey" | "AssumeRole" | "Sso" | "Environment" } & Record<
  string,
  unknown
>;

export interface AccountRef {
  accountContextId: string;
}

export interface SubmitMfaRequest {
  accountContextId: string;
  tokenCode: string;
}

export interface RemoveAccountResponse {
  cleanupWarning: string | null;
}

export interface SetLocationsRequest {
  accountContextId: string;
  locations: ManualLocationInput[];
}

export interface SsoStartRequest {
  startUrl: string;
  ssoRegion: string;
  mode?: "auto" | "deviceCode";
}

export interface SsoStartResponse {
  ssoFlowId: string;
  flow: "AuthorizationCode" | "DeviceCode";
  verificationUri: string;
  userCode: string | null;
  expiresAt: Millis;
  pollIntervalSecs: number;
}

export interface SsoFlowRef {
  ssoFlowId: string;
}

export interface SsoRole {
  accountId: string;
  accountName: string | null;
  roleName: string;
}

export type SsoPollResponse = { state: "Pending" } | { state: "Complete"; roles: SsoRole[] };

export interface BucketSummary {
  name: string;
  region: string | null;
  createdAt: Millis;
}

export type VersioningState = "Unversioned" | "Enabled" | "Suspended" | "Unknown";

export interface BucketRef {
  accountContextId: string;
  bucket: string;
}

export interface ListObjectsRequest {
  accountContextId: string;
  bucket: string;
  prefix: string;
  delimiter: string;
  pageSize: number;
}

export interface ObjectRow {
  key: string;
  size: number;
  lastModified: Millis;
  etag: string;
  storageClass: string;
}

export interface DeletedRow {
  key: string;
  versionId: string;
  deletedAt: Millis;
}

export type ListingEvent =
  | { event: "Page"; listingId: string; accountContextId: string; seq: number; prefixes: string[]; objects?: ObjectRow[]; deleted?: DeletedRow[] }
  | { event: "Done"; listingId: string; accountContextId: string; totalObjects?: number; totalPrefixes?: number; totalDeleted?: number; truncated?: boolean }
  | { event: "Failed"; listingId: string; accountContextId: string; error: CoreError };

export interface ListingStarted {
  listingId: string;
}

export interface ListingRef {
  listingId: string;
}

export interface HeadObjectRequest {
  accountContextId: string;
  bucket: string;
  key: string;
  versionId: string | null;
}

export interface ObjectDetails {
  bucket: string;
  key: string;
  size: number;
  lastModified: Millis;
  etag: string;
  versionId: string | null;
  contentType: string | null;
  storageClass: string | null;
  checksum: { algorithm: string; value: string } | null;
  serverSideEncryption: string | null;
}

export interface PresignGetRequest {
  accountContextId: string;
  bucket: string;
  key: string;
  expiresInSecs: number;
}

export interface PresignedGetUrl {
  url: string;
  expiresAt: Millis;
}

export type DeleteSelection =
  | { mode: "Current"; keys: string[]; prefixes: string[] }
  | { mode: "Versions"; versions: { key: string; versionId: string }[] };

export interface DeletePlanRequest {
  accountContextId: string;
  bucket: string;
  selection: DeleteSelection;
}

export interface DeletePlan {
  deletePlanId: string;
  accountContextId?: string;
  bucket?: string;
  mode: "Current" | "Versions";
  versioning: VersioningState;
  recoverable: boolean;
  objectCount: number;
  totalBytes: number;
  sampleKeys: string[];
  prefixes: string[];
  confirmationPhrase: string | null;
  expiresAt?: Millis;
}

export interface DeleteExecuteRequest {
  deletePlanId: string;
  confirmation: string | null;
}

export interface DeleteFailure {
  key: string;
  versionId: string | null;
  reason: "AccessDenied" | "ObjectLocked" | "MfaDeleteRequired" | "NoSuchVersion" | "Throttled" | "Other";
  message: string;
}

export type DeleteEvent =
  | { event: "Progress"; deleteId: string; accountContextId: string; bucket: string; deleted: number; failed: number; total: number }
  | { event: "Done"; deleteId: string; accountContextId: string; bucket: string; deleted: number; failures: DeleteFailure[] }
  | { event: "Failed"; deleteId: string; accountContextId: string; bucket: string; deleted: number; failures: DeleteFailure[]; error: CoreError };

export interface DeleteRef {
  deleteId: string;
}

export interface ObjectKeyRef {
  accountContextId: string;
  bucket: string;
  key: string;
}

export interface VersionRow {
  key: string;
  versionId: string;
  isLatest: boolean;
  isDeleteMarker: boolean;
  size: number;
  lastModified: Millis;
  etag: string;
  storageClass: string;
}

export interface ObjectVersions {
  versions: VersionRow[];
  truncated: boolean;
}

export type TransferState =
  | "Queued" | "Running" | "Paused" | "NeedsDecision" | "Retrying" | "Completed" | "Skipped" | "Failed" | "Cancelled";

export interface TransferView {
  transferId: string;
  direction: "Upload" | "Download" | "Copy" | "Move";
  accountContextId: string;
  bucket: string;
  key: string;
  localPath: string | null;
  remappedLocalName: string | null;
  destination: { accountContextId: string; bucket: string; key: string } | null;
  route: string | null;
  failedAt: "Copy" | "Verify" | "DeleteSource" | null;
  moveRefusal: string | null;
  verification: { method: "Checksum"; algorithm: string } | { method: "SizeOnly" } | null;
  state: TransferState;
  bytesDone: number;
  bytesTotal: number | null;
  error: CoreError | null;
  createdAt: Millis;
}

export type TransferEvent =
  | { event: "Added"; transfer: TransferView }
  | { event: "Progress"; transferId: string; bytesDone: number; bytesTotal: number | null; bytesPerSec: number; etaSecs: number | null }
  | { event: "StateChanged"; transferId: string; state: TransferState; error: CoreError | null; failedAt: string | null; moveRefusal: string | null; verification: unknown }
  | { event: "ConflictDetected"; transferId: string; target: string; existingSize: number | null; existingModified: Millis | null }
  | { event: "KeyRemapped"; transferId: string; key: string; localName: string }
  | { event: "Retargeted"; transfer: TransferView }
  | { event: "Removed"; transferId: string };

export type ConflictChoice = "Skip" | "Rename" | "Overwrite" | string;

export interface EnqueueUploadRequest {
  accountContextId: string;
  bucket: string;
  keyPrefix: string;
  sources: string[];
  onConflict: ConflictChoice;
  overwriteConfirmed: boolean;
}

export interface EnqueueDownloadRequest {
  accountContextId: string;
  bucket: string;
  keys: string[];
  prefixes: string[];
  destination: string;
  onConflict: ConflictChoice;
  overwriteConfirmed: boolean;
}

export interface EnqueueCopyRequest {
  copyPlanId: string;
  onConflict: ConflictChoice;
  overwriteConfirmed: boolean;
  moveConfirmed: boolean;
}

export interface TransferRef {
  transferId: string;
}

export interface ResolveConflictRequest {
  transferId: string;
  decision: "Skip" | "Rename" | "Overwrite";
  applyToAll: boolean;
  /** Only with applyToAll: the confirmed set, the transfer itself included. */
  transferIds?: string[];
  overwriteConfirmed: boolean;
}

export interface CopyPlanRequest {
  operation: "Copy" | "Move";
  source: { accountContextId: string; bucket: string; basePrefix: string; keys: string[]; prefixes: string[] };
  destination: { accountContextId: string; bucket: string; keyPrefix: string };
}

export interface CopyPlan {
  copyPlanId: string;
  operation: "Copy" | "Move";
  source?: { accountContextId: string; bucket: string; basePrefix: string };
  destination?: { accountContextId: string; bucket: string; keyPrefix: string };
  route: "ServerSide" | "ViaThisComputer";
  needsConfirmation: boolean;
  objectCount: number;
  totalBytes: number;
  existingAtDestination: number;
  unavailableCount: number;
  sampleKeys: string[];
  prefixes?: string[];
  expiresAt?: Millis;
}

export type SyncDirection = "Upload" | "Download" | "TwoWay";

export interface SyncJobStatus {
  jobId: string;
  state: "Disabled" | "Idle" | "Scanning" | "Transferring" | "Waiting" | "Error";
  waitingReason: "AccountNotConnected" | "FolderUnavailable" | "Backoff" | null;
  lastRunStartedAt: Millis | null;
  lastRunFinishedAt: Millis | null;
  lastSuccessAt: Millis | null;
  nextRunAt: Millis | null;
  pending: number;
  inFlight: number;
  failedFiles: number;
  conflicts: number;
  lastError: CoreError | null;
}

export interface SyncJob {
  jobId: string;
  accountContextId: string;
  bucket: string;
  prefix: string;
  folderPath: string;
  direction: SyncDirection;
  intervalSecs: number;
  enabled: boolean;
  createdAt: Millis;
  status: SyncJobStatus;
}

export interface CreateSyncJobRequest {
  accountContextId: string;
  bucket: string;
  prefix: string;
  folder: string;
  direction: SyncDirection;
  intervalSecs: number;
  enabled: boolean;
}

export interface UpdateSyncJobRequest {
  jobId: string;
  folder?: string;
  bucket?: string;
  prefix?: string;
  direction?: SyncDirection;
  intervalSecs?: number;
  enabled?: boolean;
}

export interface SyncJobRef {
  jobId: string;
}

export interface GetSyncLogRequest {
  jobId: string;
  beforeSeq: number | null;
  limit: number;
}

export interface SyncLogEntry {
  seq: number;
  at: Millis;
  jobId: string;
  level: "Info" | "Warn" | "Error";
  kind: string;
  path?: string | null;
  conflictPath?: string | null;
  bytes?: number | null;
  attempt?: number | null;
  nextRetryAt?: Millis | null;
  error?: CoreError | null;
  counts?: { uploaded: number; downloaded: number; conflicts: number; skipped: number; failed: number; bytes: number } | null;
}

export type SyncEvent =
  | { event: "StatusChanged"; jobId: string; status: SyncJobStatus }
  | { event: "LogAppended"; jobId: string; entry: SyncLogEntry };

export interface UpdateInfo {
  version: string;
  notes: string | null;
  publishedAt: Millis | null;
  requiresKeychainReauth: boolean;
}

export type UpdateCheckResult =
  | { state: "Disabled" }
  | { state: "UpToDate"; currentVersion: string }
  | { state: "Available"; currentVersion: string; update: UpdateInfo };

export interface InstallUpdateRequest {
  version: string;
}

export type UpdateProgress =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; downloaded: number }
  | { event: "Verified" }
  | { event: "Installing" };
