// The banner slot under the title bar: the removal residue, the window's failure, each shown pane's
// navigation note, the upload hint, the active pane for screen readers and a running delete.
import { ErrorNotice } from "../errors/ErrorNotice";
import { DeleteProgressBanner } from "../delete/DeleteProgressBanner";
import type { useDeleteFlow } from "../delete/useDeleteFlow";
import { truncateMiddle, type DisplayText } from "../format";
import type { CoreError } from "../ipc/errors";
import { paneNames, type Fallback } from "../panes/navigation";
import { restoreFallbackText } from "../panes/restoreFallbackText";
import type { PaneId } from "./workspace";

export interface BannerSlotProps {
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
        <p className="visually-hidden" role="status" aria-label="Account removal">
          {residue ? `${truncateMiddle(residue.warning, 400)} Removed account: ${residue.label}.` : ""}
        </p>
        {residue && (
          <div className="banner banner--warning" data-testid="account-removal-residue">
            <div className="banner__body">
              <p className="banner__title">{truncateMiddle(residue.warning, 400)}</p>
              <p className="banner__meta">Removed account: {residue.label}</p>
            </div>
            <div className="banner__actions">
              <button type="button" className="btn btn--quiet" aria-label="Dismiss the account removal message" onClick={props.onDismissResidue}>
                Dismiss
              </button>
            </div>
          </div>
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
                <div className="banner banner--warning" data-testid="restore-fallback-note">
                  <div className="banner__body">
                    <p className="banner__title">{text}</p>
                    {props.split && <p className="banner__meta">{paneNames[paneId]}</p>}
                  </div>
                  <div className="banner__actions">
                    <button
                      type="button"
                      className="btn btn--quiet"
                      aria-label="Dismiss the navigation message"
                      onClick={() => props.onDismissFallback(paneId)}
                    >
                      Dismiss
                    </button>
                  </div>
                </div>
              )}
            </div>
          );
        })}
        <p className="visually-hidden" role="status" aria-label="Upload status">
          {uploadHint}
        </p>
        {uploadHint !== "" && (
          <div className="banner banner--warning" data-testid="upload-hint">
            <div className="banner__body">
              <p className="banner__title">{uploadHint}</p>
            </div>
            <div className="banner__actions">
              <button type="button" className="btn btn--quiet" aria-label="Dismiss the upload message" onClick={props.onDismissUploadHint}>
                Dismiss
              </button>
            </div>
          </div>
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
