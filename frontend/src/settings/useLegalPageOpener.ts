import { useCallback, useRef, useState } from "react";
import { presentError } from "../errors/presentError";
import { toCoreError, type CoreError } from "../ipc/errors";
import { legalPages, type LegalPage } from "./legalPages";

export interface LegalFailure {
  page: LegalPage;
  error: CoreError;
}

export function useLegalPageOpener() {
  const [opening, setOpening] = useState<LegalPage | null>(null);
  const [failures, setFailures] = useState<LegalFailure[]>([]);
  const [asked, setAsked] = useState<LegalPage | null>(null);
  const [note, setNote] = useState("");
  // A second press before the first answer must not send again, even within one render.
  const busy = useRef(false);

  const open = useCallback(async (page: LegalPage) => {
    if (busy.current) return;
    const entry = legalPages.find((p) => p.page === page);
    if (!entry) return;
    busy.current = true;
    setOpening(page);
    setNote("");
    setAsked(null);
    setFailures((old) => old.filter((f) => f.page !== page));
    try {
      await entry.open();
      setAsked(page);
      setNote(entry.asked);
    } catch (err) {
      const error = toCoreError(err);
      setFailures((old) =>
        [...old.filter((f) => f.page !== page), { page, error }].sort(
          (x, y) => legalPages.findIndex((p) => p.page === x.page) - legalPages.findIndex((p) => p.page === y.page),
        ),
      );
      setNote(`${entry.label}: ${presentError(error).detail}`);
    } finally {
      busy.current = false;
      setOpening(null);
    }
  }, []);

  return { open, opening, failures, asked, note };
}
