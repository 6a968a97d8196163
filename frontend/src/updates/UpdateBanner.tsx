// The update offer under the title bar: what is offered, the install's progress, its failure and
// the restart that finishes it.
import { useId } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import type { Updates } from "./useUpdates";
import { clipReleaseNotes } from "./releaseNotes";
import { bannerLine, bannerTitle, hiddenStatusText, progressLine } from "./updateTexts";

export interface UpdateBannerProps {
  updates: Updates;
  onRestart(): void;
}

export function UpdateBanner({ updates, onRestart }: UpdateBannerProps) {
  const notesId = useId();
  const offer = updates.available;
  const install = updates.install;
  const shown = updates.bannerVisible && offer !== null;
  const notes = shown && install.kind !== "running" ? clipReleaseNotes(offer.notes) : null;
  return (
    <>
      <p className="visually-hidden" role="status" aria-label="Update status">
        {hiddenStatusText(updates, updates.bannerVisible)}
      </p>
      {shown && (
        <section
          className={install.kind === "failed" ? "banner banner--error" : "banner"}
          aria-label="Update"
          data-testid="update-banner"
        >
          <div className="banner__body">
            <h2 className="banner__title">{bannerTitle(install)}</h2>
            <p className="banner__meta">{bannerLine(updates, offer)}</p>
            {notes && (
              <>
                <p className="banner__meta" id={notesId}>
                  What’s new
                </p>
                <p className="banner__notes" aria-labelledby={notesId}>
                  {notes}
                </p>
              </>
            )}
            {install.kind === "running" && (
              <>
                <progress
                  className="banner__progress"
                  aria-label="Update download"
                  max={install.contentLength ?? undefined}
                  value={install.contentLength == null ? undefined : Math.min(install.downloaded, install.contentLength)}
                />
                <p className="banner__meta">{progressLine(install)}</p>
              </>
            )}
            {install.kind === "failed" && (
              <ErrorNotice error={install.error} onRetry={updates.installable ? () => void updates.startInstall() : undefined} />
            )}
            {updates.relaunchError && <ErrorNotice error={updates.relaunchError} />}
          </div>
          <BannerActions updates={updates} onRestart={onRestart} />
        </section>
      )}
    </>
  );
}

function BannerActions({ updates, onRestart }: UpdateBannerProps) {
  const kind = updates.install.kind;
  if (kind === "running") return null;
  return (
    <div className="banner__actions">
      {kind === "none" && (
        <>
          <button type="button" className="btn btn--primary" onClick={() => void updates.startInstall()}>
            Install and restart
          </button>
          <button type="button" className="btn" onClick={updates.dismiss}>
            Later
          </button>
        </>
      )}
      {kind === "ready" && (
        <>
          <button type="button" className="btn btn--primary" onClick={onRestart}>
            Restart now
          </button>
          <button type="button" className="btn" onClick={updates.dismiss}>
            Later
          </button>
        </>
      )}
      {kind === "failed" && (
        <button type="button" className="btn" onClick={updates.dismiss}>
          Dismiss
        </button>
      )}
    </div>
  );
}
