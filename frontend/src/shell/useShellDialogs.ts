// The one shell dialog that may be open, and what closes it by itself.
import { useCallback, useEffect, useState } from "react";
import type { SourceTab } from "../accounts/addAccountForm";
import type { AccountView } from "../ipc/types";
import type { ConfirmDownload, ConfirmUpload } from "../pickers/useTransferPickers";
import type { PaneId } from "./workspace";

export type Dialog =
  | { kind: "none" }
  | { kind: "settings" }
  | { kind: "addAccount"; initialTab?: SourceTab; from?: AccountView }
  | { kind: "mfa"; accountContextId: string; mfaSerial: string }
  | { kind: "removeAccount"; account: AccountView }
  | { kind: "locations"; accountContextId: string; mode: "list" | "add" }
  | { kind: "restartForUpdate" }
  | ConfirmDownload
  | ConfirmUpload;

export const noDialog: Dialog = { kind: "none" };

export function useShellDialogs(accounts: readonly AccountView[] | undefined) {
  const [dialog, setDialog] = useState<Dialog>(noDialog);
  const close = useCallback(() => setDialog(noDialog), []);

  // The locations dialog closes by itself when its account is gone.
  useEffect(() => {
    if (dialog.kind === "locations" && accounts && !accounts.some((a) => a.accountContextId === dialog.accountContextId)) {
      setDialog(noDialog);
    }
  }, [accounts, dialog]);

  /** A pane moved elsewhere: a transfer confirmation for it closes. */
  const dropPaneConfirmations = useCallback(
    (paneId: PaneId) =>
      setDialog((d) => ((d.kind === "confirmDownload" || d.kind === "confirmUpload") && d.paneId === paneId ? noDialog : d)),
    [],
  );

  return { dialog, open: setDialog, close, dropPaneConfirmations };
}

export type ShellDialogs = ReturnType<typeof useShellDialogs>;
