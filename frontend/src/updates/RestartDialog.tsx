import { formatNumber, truncateMiddle } from "../format";
import { Modal } from "../ui/Modal";

export interface RestartDialogProps {
  version: string;
  requiresKeychainReauth: boolean;
  /** The transfers a restart would cancel: the transfer snapshot's active count. */
  activeTransfers: number;
  onConfirm(): void;
  onClose(): void;
}

export function restartTransfersText(count: number): string {
  return count === 1
    ? "1 transfer is still in progress. Restarting now cancels it."
    : `${formatNumber(count)} transfers are still in progress. Restarting now cancels them.`;
}

export function RestartDialog(props: RestartDialogProps) {
  return (
    <Modal
      title="Restart to finish updating?"
      description={`Quorvane ${truncateMiddle(props.version, 40)} is installed and takes over when the app restarts.`}
      onClose={props.onClose}
      footer={
        <>
          <button type="button" className="btn" data-autofocus onClick={props.onClose}>
            Cancel
          </button>
          <button type="button" className="btn btn--primary" onClick={props.onConfirm}>
            Restart now
          </button>
        </>
      }
    >
      {props.activeTransfers > 0 && (
        <div className="dialog__danger" data-testid="restart-transfers">
          {restartTransfersText(props.activeTransfers)}
        </div>
      )}
      {props.requiresKeychainReauth && (
        <p data-testid="restart-keychain">After updating, macOS will ask once to let Quorvane use its saved credentials. Choose Always Allow.</p>
      )}
    </Modal>
  );
}
