import { displayText, truncateMiddle, type DisplayText } from "../format";
import { ConfirmDialog } from "../ui/ConfirmDialog";
import { downloadDescription, downloadTitle, listedLines, uploadDescription, uploadSourceLine, uploadTitle } from "./transferConfirmTexts";
import type { ConfirmDownload, ConfirmUpload } from "./useTransferPickers";

interface Common {
  paneLabel: DisplayText;
  onConfirm(): void;
  onClose(): void;
}

const scopeOf = (bucket: string, label: DisplayText) => displayText`${truncateMiddle(bucket, 120)} \u00b7 ${label}`;

export function DownloadConfirmDialog({ dialog, paneLabel, onConfirm, onClose }: Common & { dialog: ConfirmDownload }) {
  return (
    <ConfirmDialog
      title={downloadTitle}
      description={downloadDescription(dialog.destination)}
      scope={scopeOf(dialog.target.bucket, paneLabel)}
      items={listedLines(dialog.targets.map((r) => truncateMiddle(r.key, 160)))}
      confirmLabel="Download"
      onConfirm={onConfirm}
      onClose={onClose}
    />
  );
}

export function UploadConfirmDialog({ dialog, paneLabel, onConfirm, onClose }: Common & { dialog: ConfirmUpload }) {
  return (
    <ConfirmDialog
      title={uploadTitle(dialog.sources.length)}
      description={uploadDescription(dialog.target.prefix)}
      scope={scopeOf(dialog.target.bucket, paneLabel)}
      items={listedLines(dialog.sources.map(uploadSourceLine))}
      confirmLabel="Upload"
      onConfirm={onConfirm}
      onClose={onClose}
    />
  );
}
