import { useEffect } from "react";
import { QueryClient, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import * as ipc from "./commands";
import type { CoreError } from "./errors";
import type { Settings, UpdateSettingsRequest } from "./types";

export const queryKeys = {
  appInfo: () => ["appInfo"] as const,
  accounts: () => ["accounts"] as const,
  profiles: () => ["profiles"] as const,
  settings: () => ["settings"] as const,
  buckets: (id: string | null | undefined) => ["buckets", id ?? "none"] as const,
  bucketVersioning: (id: string | null | undefined, bucket: string | null | undefined) =>
    ["bucketVersioning", id ?? "none", bucket ?? ""] as const,
  objectDetails: (t: ObjectTarget | null | undefined) =>
    ["objectDetails", t?.accountContextId ?? "none", t?.bucket ?? "", t?.key ?? ""] as const,
  objectVersions: (t: ObjectTarget | null | undefined) =>
    ["objectVersions", t?.accountContextId ?? "none", t?.bucket ?? "", t?.key ?? ""] as const,
};

export interface ObjectTarget {
  accountContextId: string;
  bucket: string;
  key: string;
}

const never = Infinity;
const atOnce = 0;

/** The application root's cache: no retries, so a failure is shown at once. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: { queries: { retry: false }, mutations: { retry: false } },
  });
}

// Options per cached query, shared by the hooks and checked by the tests.
export const queryOptionsFor = {
  appInfo: () => ({ queryKey: queryKeys.appInfo(), queryFn: ipc.appInfo, staleTime: never, enabled: true }),
  accounts: () => ({ queryKey: queryKeys.accounts(), queryFn: ipc.accountsList, staleTime: atOnce, enabled: true }),
  profiles: (open: boolean) => ({
    queryKey: queryKeys.profiles(),
    queryFn: ipc.accountsListProfiles,
    staleTime: 60_000,
    enabled: open,
  }),
  buckets: (accountContextId: string | null | undefined, enabled = true) => ({
    queryKey: queryKeys.buckets(accountContextId),
    queryFn: () => ipc.bucketsList({ accountContextId: accountContextId as string }),
    staleTime: atOnce,
    enabled: !!accountContextId && enabled,
  }),
  bucketVersioning: (accountContextId: string | null | undefined, bucket: string | null | undefined, enabled = true) => ({
    queryKey: queryKeys.bucketVersioning(accountContextId, bucket),
    queryFn: () => ipc.bucketsGetVersioning({ accountContextId: accountContextId as string, bucket: bucket as string }),
    staleTime: never,
    enabled: !!accountContextId && !!bucket && enabled,
  }),
  settings: () => ({ queryKey: queryKeys.settings(), queryFn: ipc.settingsGet, staleTime: never, enabled: true }),
  objectDetails: (target: ObjectTarget | null | undefined) => ({
    queryKey: queryKeys.objectDetails(target),
    queryFn: () => {
      const t = target as ObjectTarget;
      return ipc.objectsHead({ accountContextId: t.accountContextId, bucket: t.bucket, key: t.key, versionId: null });
    },
    staleTime: 30_000,
    enabled: !!target,
  }),
  objectVersions: (target: ObjectTarget | null | undefined) => ({
    queryKey: queryKeys.objectVersions(target),
    queryFn: () => {
      const t = target as ObjectTarget;
      return ipc.objectsListVersions({ accountContextId: t.accountContextId, bucket: t.bucket, key: t.key });
    },
    staleTime: atOnce,
    enabled: !!target,
  }),
};

export const useAppInfo = () => useQuery(queryOptionsFor.appInfo());
export const useAccounts = () => useQuery(queryOptionsFor.accounts());
export const useProfiles = (open: boolean) => useQuery(queryOptionsFor.profiles(open));
export const useBuckets = (accountContextId: string | null | undefined, enabled = true) =>
  useQuery(queryOptionsFor.buckets(accountContextId, enabled));
export const useBucketVersioning = (
  accountContextId: string | null | undefined,
  bucket: string | null | undefined,
  enabled = true,
) => useQuery(queryOptionsFor.bucketVersioning(accountContextId, bucket, enabled));
export const useSettings = () => useQuery(queryOptionsFor.settings());
export const useObjectDetails = (target: ObjectTarget | null | undefined) => useQuery(queryOptionsFor.objectDetails(target));
export const useObjectVersions = (target: ObjectTarget | null | undefined) =>
  useQuery(queryOptionsFor.objectVersions(target));

/** What a successful settings_update does to the cache. */
export function applySettingsUpdate(client: QueryClient, settings: Settings, request: UpdateSettingsRequest): void {
  client.setQueryData(queryKeys.settings(), settings);
  // Turning the tray on may fail to make an icon; read trayAvailable again.
  if (request.keepRunningInTray === true) void client.invalidateQueries({ queryKey: queryKeys.appInfo() });
}

export function useUpdateSettings() {
  const client = useQueryClient();
  return useMutation<Settings, CoreError, UpdateSettingsRequest>({
    mutationFn: ipc.settingsUpdate,
    onSuccess: (settings, request) => applySettingsUpdate(client, settings, request),
  });
}

export function useRefreshAppInfoWhen(flag: boolean) {
  const client = useQueryClient();
  useEffect(() => {
    if (flag) void client.invalidateQueries({ queryKey: queryKeys.appInfo() });
  }, [flag, client]);
}

declare module "@tanstack/react-query" {
  interface Register {
    defaultError: CoreError;
  }
}
