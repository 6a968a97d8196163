import { presentError } from "../errors/presentError";
import { truncateMiddle } from "../format";
import { useAppInfo } from "../ipc/queries";
import { legalPages } from "./legalPages";
import { useLegalPageOpener } from "./useLegalPageOpener";

export function LegalLinks({ testId }: { testId?: string }) {
  const opener = useLegalPageOpener();
  const info = useAppInfo();
  const askedPage = legalPages.find((p) => p.page === opener.asked);
  return (
    <div className="legal-links" data-testid={testId}>
      <p className="legal-links__row">
        {legalPages.map((p, i) => (
          <span key={p.page}>
            {i > 0 && (
              <span className="legal-links__sep" aria-hidden="true">
                {" · "}
              </span>
            )}
            <button
              type="button"
              className="btn btn--inline"
              aria-busy={opener.opening === p.page}
              onClick={() => void opener.open(p.page)}
            >
              {p.label}
            </button>
          </span>
        ))}
      </p>
      <p className="visually-hidden" role="status">
        {opener.note}
      </p>
      {opener.failures.map((f) => {
        const page = legalPages.find((p) => p.page === f.page)!;
        const address = page.address(info.data);
        return (
          <p key={f.page} data-testid={`legal-fallback-${f.page}`}>
            {page.label}: {presentError(f.error).detail}{" "}
            {address && <span className="legal-links__address">{truncateMiddle(address, 200)}</span>}
          </p>
        );
      })}
      {askedPage && <p data-testid="legal-asked">{askedPage.asked}</p>}
    </div>
  );
}
