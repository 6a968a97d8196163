// The banner slot under the title bar: the update offer, the removal residue, the window's failure, each shown pane's
// navigation note, the upload hint, the active pane for screen readers and a running delete.
import type { ReactNode } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import { DeleteProgressBanner } from "../delete/DeleteProgressBanner";
import type { useDeleteFlow } from "../delete/useDeleteFlow";
import { truncateMiddle, type DisplayText } from "../format";
import type { CoreError } from "../ipc/errors";
import { paneNames, type Fallback } from "../panes/navigation";
import { restoreFallbackText } from "../panes/restoreFallbackText";
import { UpdateBanner } from "../updates/UpdateBanner";
import type { Updates } from "../updates/useUpdates";
import type { PaneId } from "./workspace";

export interface BannerSlotProps {
  updates: Updates;
  /** The app shell's restart handler, shared with Settings. */
  onRestart(): void;
  residue: { warning: string; label: DisplayText } | null;
  onDismissResidue(): void;
  windowFailure: CoreError | null;
  onDismissWindowFailure(): void;
  shownPanes: readonly PaneId[];
  fallbacks: Record<PaneId, Fallback | null>;
  onDismissFallback(paneId: PaneId): void;
  uploadHint: string;
  onDismissUploadHint(): void;
  split: boolean;
  activeId: PaneId;
  deletes: ReturnType<typeof useDeleteFlow>;
  labelOf(accountContextId: string | null): DisplayText;
}

export function BannerSlot(props: BannerSlotProps) {
  const { residue, windowFailure, uploadHint, deletes } = props;
  return (
    <div className="banner-slot">
      <UpdateBanner updates={props.updates} onRestart={props.onRestart} />
      <p className="visually-hidden" role="status" aria-label="Account removal">
        {residue ? `${truncateMiddle(residue.warning, 400)} Removed account: ${residue.label}.` : ""}
      </p>
      {residue && (
        <WarningBanner
          testId="account-removal-residue"
          title={truncateMiddle(residue.warning, 400)}
          meta={<>Removed account: {residue.label}</>}
          dismissLabel="Dismiss the account removal message"
          onDismiss={props.onDismissResidue}
        />
      )}
      {windowFailure && (
        <div className="banner-slot__notice" data-testid="window-action-failure">
          <ErrorNotice error={windowFailure} onDismiss={props.onDismissWindowFailure} />
        </div>
      )}
      {props.shownPanes.map((paneId) => {
        const fallback = props.fallbacks[paneId];
        const text = fallback ? restoreFallbackText(fallback) : "";
        return (
          <div key={paneId}>
            <p className="visually-hidden" role="status" aria-label="Navigation status">
              {text}
            </p>
            {fallback && (
              <WarningBanner
                testId="restore-fallback-note"
                title={text}
                meta={props.split ? paneNames[paneId] : null}
                dismissLabel="Dismiss the navigation message"
                onDismiss={() => props.onDismissFallback(paneId)}
              />
            )}
          </div>
        );
      })}
      <p className="visually-hidden" role="status" aria-label="Upload status">
        {uploadHint}
      </p>
      {uploadHint !== "" && (
        <WarningBanner testId="upload-hint" title={uploadHint} dismissLabel="Dismiss the upload message" onDismiss={props.onDismissUploadHint} />
      )}
      <p className="visually-hidden" role="status" aria-label="Active pane">
        {props.split ? `${paneNames[props.activeId]} is active.` : ""}
      </p>
      {deletes.flow.kind === "running" && (
        <DeleteProgressBanner
          bucket={deletes.flow.scope.bucket}
          accountLabel={props.labelOf(deletes.flow.scope.accountContextId)}
          intent={deletes.flow.intent}
          deleted={deletes.flow.deleted}
          failed={deletes.flow.failed}
          total={deletes.flow.total}
          cancelling={deletes.flow.cancelling}
          onCancel={deletes.cancel}
        />
      )}
    </div>
  );
}

function WarningBanner(props: { testId: string; title: ReactNode; meta?: ReactNode; dismissLabel: string; onDismiss(): void }) {
  return (
    <div className="banner banner--warning" data-testid={props.testId}>
      <div className="banner__body">
        <p className="banner__title">{props.title}</p>
        {props.meta != null && <p className="banner__meta">{props.meta}</p>}
      </div>
      <div className="banner__actions">
        <button type="button" className="btn btn--quiet" aria-label={props.dismissLabel} onClick={props.onDismiss}>
          Dismiss
        </button>
      </div>
    </div>
  );
}
