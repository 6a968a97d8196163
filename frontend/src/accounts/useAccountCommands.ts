import { useCallback, useEffect, useRef, useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import * as ipc from "../ipc/commands";
import { toCoreError, type CoreError } from "../ipc/errors";
import { queryKeys } from "../ipc/queries";
import type { AccountView, AddAccountRequest, ManualLocation, SetLocationsRequest, SubmitMfaRequest } from "../ipc/types";

function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}

/** Runs one account command with a pending flag; the account list is stale afterwards either way. */
export function useAccountCommand<Req, Rep>(command: (request: Req) => Promise<Rep>) {
  const client = useQueryClient();
  const mounted = useMounted();
  const [isPending, setPending] = useState(false);
  const run = useCallback(
    async (request: Req): Promise<Rep> => {
      setPending(true);
      try {
        return await command(request);
      } finally {
        if (mounted.current) setPending(false);
        void client.invalidateQueries({ queryKey: queryKeys.accounts() });
      }
    },
    [client, command, mounted],
  );
  return { run, isPending };
}

export const useAddAccount = () => useAccountCommand<AddAccountRequest, AccountView>(ipc.accountsAdd);
export const useSubmitMfa = () => useAccountCommand<SubmitMfaRequest, AccountView>(ipc.accountsSubmitMfa);

export interface ConnectCallbacks {
  onSuccess?: (account: AccountView) => void;
  onError?: (error: CoreError) => void;
}

/** Connects accounts; an account connected twice at once stays pending until both calls end. */
export function useConnectAccount() {
  const client = useQueryClient();
  const mounted = useMounted();
  const [counts, setCounts] = useState<ReadonlyMap<string, number>>(new Map());
  const bump = useCallback((id: string, by: number) => {
    setCounts((old) => {
      const next = new Map(old);
      const n = (next.get(id) ?? 0) + by;
      if (n > 0) next.set(id, n);
      else next.delete(id);
      return next;
    });
  }, []);
  const run = useCallback(
    (accountContextId: string, callbacks: ConnectCallbacks = {}) => {
      bump(accountContextId, 1);
      ipc.accountsConnect({ accountContextId }).then(
        (account) => {
          if (mounted.current) bump(accountContextId, -1);
          void client.invalidateQueries({ queryKey: queryKeys.accounts() });
          callbacks.onSuccess?.(account);
        },
        (err: unknown) => {
          if (mounted.current) bump(accountContextId, -1);
          void client.invalidateQueries({ queryKey: queryKeys.accounts() });
          callbacks.onError?.(toCoreError(err));
        },
      );
    },
    [bump, client, mounted],
  );
  const pending: ReadonlySet<string> = new Set(counts.keys());
  return { pending, run };
}

export function useRemoveAccount() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (accountContextId: string) => ipc.accountsRemove({ accountContextId }),
    onSettled: () => client.invalidateQueries({ queryKey: queryKeys.accounts() }),
  });
}

export function useSetLocations() {
  const client = useQueryClient();
  return useMutation<ManualLocation[], CoreError, SetLocationsRequest>({
    mutationFn: ipc.accountsSetLocations,
    onSuccess: (locations, request) => {
      client.setQueryData<AccountView[]>(queryKeys.accounts(), (old) =>
        old?.map((a) => (a.accountContextId === request.accountContextId ? { ...a, locations } : a)),
      );
    },
    onSettled: () => client.invalidateQueries({ queryKey: queryKeys.accounts() }),
  });
}
