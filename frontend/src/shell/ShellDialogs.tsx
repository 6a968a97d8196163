// The open shell dialog, and the delete flow's dialogs, as the shell shows them.
import { useQueryClient } from "@tanstack/react-query";
import { AddAccountDialog } from "../accounts/AddAccountDialog";
import { LocationsDialog } from "../accounts/LocationsDialog";
import { MfaCodeDialog } from "../accounts/MfaCodeDialog";
import { useSetLocations } from "../accounts/useAccountCommands";
import { DeleteConfirmDialog } from "../delete/DeleteConfirmDialog";
import { DeleteResultDialog } from "../delete/DeleteResultDialog";
import type { useDeleteFlow } from "../delete/useDeleteFlow";
import { accountLabel, accountLabelById, ownText, type DisplayText } from "../format";
import { queryKeys, type useSettings } from "../ipc/queries";
import type { AccountView, UpdateSettingsRequest } from "../ipc/types";
import { DownloadConfirmDialog, UploadConfirmDialog } from "../pickers/TransferConfirmDialogs";
import type { useTransferPickers } from "../pickers/useTransferPickers";
import { RestartDialog } from "../updates/RestartDialog";
import { SettingsDialog } from "../settings/SettingsDialog";
import type { useThemePreference } from "../settings/useThemePreference";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import type { ShellDialogs as Dialogs } from "./useShellDialogs";
import type { ShellUpdates } from "./useShellUpdates";
import type { PaneId } from "./workspace";

export interface ShellDialogsProps {
  dialogs: Dialogs;
  accounts: readonly AccountView[];
  labelOf(accountContextId: string | null): DisplayText;
  settings: ReturnType<typeof useSettings>;
  updates: ShellUpdates;
  /** The app shell's restart handler, shared with the update banner. */
  onRestart(): void;
  /** The transfer snapshot's active count, which a restart would cancel. */
  activeTransfers: number;
  theme: ReturnType<typeof useThemePreference>;
  deletes: ReturnType<typeof useDeleteFlow>;
  pickers: ReturnType<typeof useTransferPickers>;
  /** A transfer confirmation shows only while its pane still has a bucket of a configured account. */
  paneShowsBucket(paneId: PaneId): boolean;
  onAccountAdded(view: AccountView): void;
  onMfaConnected(account: AccountView): void;
  onConfirmRemove(account: AccountView): void;
}

export function ShellDialogs(props: ShellDialogsProps) {
  const client = useQueryClient();
  const setLocations = useSetLocations();
  const { dialogs, accounts, labelOf, settings, updates, theme, deletes, pickers } = props;
  const { dialog, close } = dialogs;
  const { info, updateChecks, tray } = updates;
  const settingsUpdate = (mutation: typeof tray, request: UpdateSettingsRequest) => mutation.mutate(request);

  const locations = () => {
    if (dialog.kind !== "locations") return null;
    const account = accounts.find((a) => a.accountContextId === dialog.accountContextId);
    if (!account) return null;
    return (
      <LocationsDialog
        locations={account.locations}
        accountLabel={accountLabel(account)}
        initialMode={dialog.mode}
        awsNaming={account.endpoint == null}
        onSave={(list) => setLocations.mutateAsync({ accountContextId: account.accountContextId, locations: list })}
        onClose={close}
      />
    );
  };

  return (
    <>
      {dialog.kind === "settings" && (
        <SettingsDialog
          settings={settings.data}
          settingsError={settings.error}
          settingsLoading={settings.isLoading}
          saving={updateChecks.isPending}
          saveError={updateChecks.error}
          onToggleUpdateChecks={(on) => settingsUpdate(updateChecks, { updateCheckEnabled: on })}
          trayAvailable={info.data?.trayAvailable}
          onToggleKeepRunningInTray={(on) => settingsUpdate(tray, { updateCheckEnabled: null, keepRunningInTray: on })}
          traySaving={tray.isPending}
          trayError={tray.error}
          theme={theme.preference}
          onThemeChange={theme.setPreference}
          appVersion={info.data?.appVersion ?? null}
          updateEndpoint={info.data?.updateEndpoint ?? null}
          updateSupport={info.data?.updateSupport ?? null}
          updates={updates.updates}
          onRestart={props.onRestart}
          onRetrySettings={() => void settings.refetch()}
          onClose={close}
        />
      )}
      {dialog.kind === "restartForUpdate" && updates.updates.install.kind === "ready" && (
        <RestartDialog
          version={updates.updates.install.version}
          requiresKeychainReauth={updates.updates.available?.requiresKeychainReauth === true}
          activeTransfers={props.activeTransfers}
          onConfirm={() => {
            close();
            void updates.updates.relaunch();
          }}
          onClose={close}
        />
      )}
      {dialog.kind === "addAccount" && (
        <AddAccountDialog
          accounts={accounts}
          initialTab={dialog.initialTab}
          from={dialog.from}
          onClose={close}
          onAdded={(view) => {
            client.setQueryData<AccountView[]>(queryKeys.accounts(), (old) =>
              old && !old.some((a) => a.accountContextId === view.accountContextId) ? [...old, view] : old,
            );
            props.onAccountAdded(view);
          }}
        />
      )}
      {dialog.kind === "mfa" && (
        <MfaCodeDialog
          accountContextId={dialog.accountContextId}
          mfaSerial={dialog.mfaSerial}
          accountLabel={accountLabelById(accounts, dialog.accountContextId) ?? ownText("This account")}
          onClose={close}
          onConnected={props.onMfaConnected}
        />
      )}
      {locations()}
      {dialog.kind === "confirmDownload" && props.paneShowsBucket(dialog.paneId) && (
        <DownloadConfirmDialog
          dialog={dialog}
          paneLabel={labelOf(dialog.target.accountContextId)}
          onConfirm={() => {
            close();
            pickers.confirmDownload(dialog);
          }}
          onClose={close}
        />
      )}
      {dialog.kind === "confirmUpload" && props.paneShowsBucket(dialog.paneId) && (
        <UploadConfirmDialog
          dialog={dialog}
          paneLabel={labelOf(dialog.target.accountContextId)}
          onConfirm={() => {
            close();
            pickers.confirmUpload(dialog);
          }}
          onClose={close}
        />
      )}
      {(deletes.flow.kind === "planning" || deletes.flow.kind === "confirming") && (
        <DeleteConfirmDialog
          plan={deletes.flow.kind === "confirming" ? deletes.flow.plan : null}
          intent={deletes.flow.intent}
          bucket={deletes.flow.scope.bucket}
          accountLabel={labelOf(deletes.flow.scope.accountContextId)}
          typed={deletes.flow.kind === "confirming" ? deletes.flow.typed : ""}
          rejected={deletes.flow.kind === "confirming" ? deletes.flow.rejected : null}
          submitting={deletes.flow.kind === "confirming" && deletes.flow.submitting}
          onTyped={deletes.setTyped}
          onConfirm={deletes.confirm}
          onClose={deletes.close}
        />
      )}
      {deletes.flow.kind === "finished" && (
        <DeleteResultDialog
          bucket={deletes.flow.scope.bucket}
          accountLabel={labelOf(deletes.flow.scope.accountContextId)}
          intent={deletes.flow.intent}
          outcome={deletes.flow.outcome}
          deleted={deletes.flow.deleted}
          failures={deletes.flow.failures}
          onClose={deletes.close}
        />
      )}
      {dialog.kind === "removeAccount" && (
        <ConfirmDialog
          title="Remove this account?"
          description="Quorvane forgets the account and deletes its stored credentials from your keychain. Nothing in AWS changes, and no objects are deleted."
          scope={labelOf(dialog.account.accountContextId)}
          confirmLabel="Remove account"
          destructive
          onConfirm={() => {
            close();
            props.onConfirmRemove(dialog.account);
          }}
          onClose={close}
        />
      )}
    </>
  );
}
