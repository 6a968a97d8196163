import { useEffect, useState } from "react";

/** How long a pane's note stays on screen; the status line keeps it for assistive technology. */
export const paneNoteShownMs = 6000;

export interface PaneNoteProps {
  text: string;
  /** Changes with every note, also when its text repeats. */
  seq: number;
  /** When it was said (ms since the epoch): it is shown for its few seconds from then, once. */
  at: number;
}

// The outcome of the last action: announced by the status line, and shown for a few seconds where it can be seen.
export function PaneNote({ text, seq, at }: PaneNoteProps) {
  const [shownSeq, setShownSeq] = useState<number | null>(null);

  useEffect(() => {
    const left = at + paneNoteShownMs - Date.now();
    if (text === "" || left <= 0) {
      setShownSeq(null);
      return;
    }
    setShownSeq(seq);
    const timer = setTimeout(() => setShownSeq((now) => (now === seq ? null : now)), left);
    return () => clearTimeout(timer);
  }, [text, seq, at]);

  return (
    <>
      <p className="visually-hidden" role="status" data-testid="pane-action-note">
        {text}
      </p>
      {shownSeq === seq && text !== "" && Date.now() < at + paneNoteShownMs && (
        <p className="pane-note" aria-hidden="true" data-testid="pane-note-shown" onClick={() => setShownSeq(null)}>
          {text}
        </p>
      )}
    </>
  );
}
