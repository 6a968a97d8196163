// Connecting, reconnecting and removing accounts from the shell, with what each leaves on screen:
// the failed connections per account, the mismatched account and the removal's residue.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useConnectAccount, useRemoveAccount } from "../accounts/useAccountCommands";
import type { RecoveryAction } from "../errors/presentError";
import { accountLabel, type DisplayText } from "../format";
import { toCoreError, type CoreError } from "../ipc/errors";
import { queryKeys } from "../ipc/queries";
import type { AccountView } from "../ipc/types";
import type { Dialog } from "./useShellDialogs";
import type { Panes } from "./usePanes";
import { emptyPlace, type PaneId, type PanePlace } from "./workspace";

export interface ShellAccountsInput {
  accounts: readonly AccountView[] | undefined;
  refetchAccounts(): void;
  /** Set once the panes exist; read only when an answer comes. */
  panes: RefObject<Panes | null>;
  activeId: PaneId;
  openDialog(dialog: Dialog): void;
  setWindowFailure(error: CoreError | null): void;
}

export function useShellAccounts(input: ShellAccountsInput) {
  const client = useQueryClient();
  const connect = useConnectAccount();
  const remove = useRemoveAccount();
  const { accounts, panes, activeId, openDialog, setWindowFailure, refetchAccounts } = input;
  const [connectFaults, setConnectFaults] = useState<ReadonlyMap<string, CoreError>>(new Map());
  const [mismatchedAccountId, setMismatched] = useState<string | null>(null);
  const [residue, setResidue] = useState<{ warning: string; label: DisplayText } | null>(null);
  const autoConnectTried = useRef(new Set<string>());
  const accountList = accounts ?? [];

  const reloadShowing = useCallback(
    (id: string) => {
      for (const p of panes.current?.showing(id) ?? []) panes.current?.byId[p].reload();
    },
    [panes],
  );

  /** `report`, from a view other than the panes, hears the outcome that no pane would show. */
  const reconnect = useCallback(
    (id: string, report?: (failure: CoreError | null) => void) => {
      setWindowFailure(null);
      setConnectFaults((old) => without(old, id));
      connect.run(id, {
        onSuccess: (view) => {
          // The connected view at once, so nothing shows the account as not connected until the list is read again.
          client.setQueryData<AccountView[]>(queryKeys.accounts(), (old) =>
            old?.map((a) => (a.accountContextId === view.accountContextId ? view : a)),
          );
          const activeAccount = panes.current?.place(activeId).accountContextId;
          reloadShowing(id);
          if (activeAccount === id) void client.invalidateQueries({ queryKey: queryKeys.buckets(id) });
          report?.(null);
        },
        onError: (error) => {
          const shown = (panes.current?.showing(id).length ?? 0) > 0;
          if (error.kind === "MfaRequired" && (shown || report)) {
            openDialog({ kind: "mfa", accountContextId: error.accountContextId ?? id, mfaSerial: error.mfaSerial ?? "" });
            report?.(null);
            return;
          }
          if (error.kind === "AccountMismatch") setMismatched(id);
          // Only a pane shows a connection's failure; a fault kept for an account no pane shows
          // would surface later, out of its context.
          if (shown) setConnectFaults((old) => new Map(old).set(id, error));
          report?.(error);
        },
      });
    },
    [client, connect, panes, activeId, openDialog, setWindowFailure, reloadShowing],
  );

  /** Connects for the sync view: answers the failure it should show (an MFA prompt opens instead). */
  const connectForView = useCallback(
    (id: string) => new Promise<CoreError | null>((resolve) => reconnect(id, resolve)),
    [reconnect],
  );

  // A pane that shows a Disconnected account is connected once per window.
  const autoConnect = useCallback(
    (id: string) => {
      if (autoConnectTried.current.has(id)) return;
      const account = accountList.find((a) => a.accountContextId === id);
      if (!account || account.status !== "Disconnected") return;
      autoConnectTried.current.add(id);
      reconnect(id);
    },
    [accountList, reconnect],
  );

  // An account that is gone is no longer the mismatched one.
  useEffect(() => {
    if (mismatchedAccountId && accounts && !accounts.some((a) => a.accountContextId === mismatchedAccountId)) {
      setMismatched(null);
    }
  }, [accounts, mismatchedAccountId]);

  /** An MFA code connected the account: panes showing it list again, else the active pane opens it. */
  const onMfaConnected = useCallback(
    (account: AccountView) => {
      const id = account.accountContextId;
      if ((panes.current?.showing(id).length ?? 0) > 0) {
        setWindowFailure(null);
        setConnectFaults((old) => without(old, id));
        reloadShowing(id);
        void client.invalidateQueries({ queryKey: queryKeys.buckets(id) });
      } else {
        panes.current?.open({ [activeId]: { ...emptyPlace, accountContextId: id } });
      }
    },
    [client, panes, activeId, setWindowFailure, reloadShowing],
  );

  const confirmRemove = (account: AccountView) => {
    const label = accountLabel(account);
    const id = account.accountContextId;
    const cleared = Object.fromEntries((panes.current?.showing(id) ?? []).map((p) => [p, emptyPlace])) as Partial<Record<PaneId, PanePlace>>;
    if (Object.keys(cleared).length > 0) panes.current?.open(cleared);
    remove.mutate(id, {
      onSuccess: (reply) => setResidue(reply.cleanupWarning == null ? null : { warning: reply.cleanupWarning, label }),
      onError: (error) => setWindowFailure(toCoreError(error)),
    });
  };

  const onRecover = (paneId: PaneId, action: RecoveryAction) => {
    const id = panes.current?.place(paneId).accountContextId ?? null;
    switch (action.kind) {
      case "submitMfa":
        openDialog({ kind: "mfa", accountContextId: action.accountContextId, mfaSerial: action.mfaSerial });
        break;
      case "connect":
      case "reauthenticate":
        if (id) reconnect(id);
        break;
      case "editCredentials": {
        const account = accountList.find((a) => a.accountContextId === id);
        openDialog(account ? { kind: "addAccount", from: account } : { kind: "addAccount" });
        break;
      }
      case "addAccount":
        openDialog({ kind: "addAccount" });
        break;
      case "removeAccount": {
        const account = accountList.find((a) => a.accountContextId === id);
        if (account) openDialog({ kind: "removeAccount", account });
        break;
      }
      case "refreshAccounts":
        refetchAccounts();
        break;
      default:
        break;
    }
  };

  return {
    connectPending: connect.pending,
    connectFaults,
    mismatchedAccountId,
    setMismatched,
    residue,
    dismissResidue: () => setResidue(null),
    reconnect,
    connectForView,
    autoConnect,
    onMfaConnected,
    confirmRemove,
    onRecover,
  };
}

function without<K, V>(map: ReadonlyMap<K, V>, key: K): ReadonlyMap<K, V> {
  if (!map.has(key)) return map;
  const next = new Map(map);
  next.delete(key);
  return next;
}
