import { useEffect } from "react";
import { focusManager, QueryClient, queryOptions, skipToken, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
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

/**
 * The application root's cache: no retries, so a failure is shown at once; the core is local,
 * so a web view that believes it is offline must not hold calls back.
 */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: false, networkMode: "always" },
      mutations: { retry: false, networkMode: "always" },
    },
  });
}

/** Stale queries refetch when the window regains focus, not only when the page becomes visible. */
export function listenForWindowFocus(target: Window = window): () => void {
  const listen = (withFocus: boolean) =>
    focusManager.setEventListener((setFocused) => {
      const onVisibility = () => setFocused(undefined);
      const onFocus = () => setFocused(true);
      const onBlur = () => setFocused(false);
      target.document.addEventListener("visibilitychange", onVisibility);
      if (withFocus) {
        target.addEventListener("focus", onFocus);
        target.addEventListener("blur", onBlur);
      }
      return () => {
        target.document.removeEventListener("visibilitychange", onVisibility);
        target.removeEventListener("focus", onFocus);
        target.removeEventListener("blur", onBlur);
      };
    });
  listen(true);
  return () => listen(false);
}

// Options per cached query, shared by the hooks and checked by the tests.
export const queryOptionsFor = {
  appInfo: () => queryOptions({ queryKey: queryKeys.appInfo(), queryFn: ipc.appInfo, staleTime: never, enabled: true }),
  accounts: () => queryOptions({ queryKey: queryKeys.accounts(), queryFn: ipc.accountsList, staleTime: atOnce, enabled: true }),
  profiles: (open: boolean) => queryOptions({
    queryKey: queryKeys.profiles(),
    queryFn: ipc.accountsListProfiles,
    staleTime: 60_000,
    enabled: open,
  }),
  buckets: (accountContextId: string | null | undefined, enabled = true) => queryOptions({
    queryKey: queryKeys.buckets(accountContextId),
    queryFn: accountContextId ? () => ipc.bucketsList({ accountContextId }) : skipToken,
    staleTime: atOnce,
    enabled: !!accountContextId && enabled,
  }),
  bucketVersioning: (accountContextId: string | null | undefined, bucket: string | null | undefined, enabled = true) => queryOptions({
    queryKey: queryKeys.bucketVersioning(accountContextId, bucket),
    queryFn: accountContextId && bucket ? () => ipc.bucketsGetVersioning({ accountContextId, bucket }) : skipToken,
    staleTime: never,
    enabled: !!accountContextId && !!bucket && enabled,
  }),
  settings: () => queryOptions({ queryKey: queryKeys.settings(), queryFn: ipc.settingsGet, staleTime: never, enabled: true }),
  objectDetails: (target: ObjectTarget | null | undefined) => queryOptions({
    queryKey: queryKeys.objectDetails(target),
    queryFn: target
      ? () => ipc.objectsHead({ accountContextId: target.accountContextId, bucket: target.bucket, key: target.key, versionId: null })
      : skipToken,
    staleTime: 30_000,
    enabled: !!target,
  }),
  objectVersions: (target: ObjectTarget | null | undefined) => queryOptions({
    queryKey: queryKeys.objectVersions(target),
    queryFn: target
      ? () => ipc.objectsListVersions({ accountContextId: target.accountContextId, bucket: target.bucket, key: target.key })
      : skipToken,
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
