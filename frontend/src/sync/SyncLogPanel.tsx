import { useEffect, useId, useRef } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { ErrorNotice } from "../errors/ErrorNotice";
import { presentError } from "../errors/presentError";
import { formatDateTime } from "../format";
import type { SyncLogEntry } from "../ipc/types";
import { isProblemEntry, syncLogAriaLabel, syncLogDetail, syncLogKindLabel } from "./syncLogTexts";
import type { SyncLog } from "./useSyncLog";

export type SyncLogFilter = "all" | "problems";

export const logRowHeight = 52;
const overscanRows = 8;
// Older entries are asked for when the last rendered row is this close to the end.
const pagingMargin = 5;

export interface SyncLogPanelProps {
  log: SyncLog;
  jobLabel: string;
  filter: SyncLogFilter;
  onFilterChange(filter: SyncLogFilter): void;
}

export function SyncLogRow({ entry, now }: { entry: SyncLogEntry; now: number }) {
  const detail = syncLogDetail(entry, now);
  const problem = entry.error ? presentError(entry.error) : null;
  const errorText = problem ? `${problem.title}: ${problem.detail}` : "";
  return (
    <>
      <span className="sync-log__at">{formatDateTime(entry.at)}</span>
      <span className="sync-log__kind">{syncLogKindLabel(entry.kind)}</span>
      <span className="sync-log__detail">
        <span className="sync-log__path" title={detail === "" ? undefined : detail}>
          {detail}
        </span>
        {problem && (
          <span className="sync-log__error" title={errorText}>
            {errorText}
          </span>
        )}
      </span>
    </>
  );
}

function rowClass(entry: SyncLogEntry): string {
  return entry.level === "Warn" || entry.level === "Error" ? `sync-log__row sync-log__row--${entry.level.toLowerCase()}` : "sync-log__row";
}

export function SyncLogPanel({ log, jobLabel, filter, onFilterChange }: SyncLogPanelProps) {
  const headingId = useId();
  const bodyRef = useRef<HTMLDivElement>(null);
  const shown = filter === "problems" ? log.entries.filter(isProblemEntry) : log.entries;
  const now = Date.now();

  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => bodyRef.current,
    estimateSize: () => logRowHeight,
    overscan: overscanRows,
    initialRect: { width: 0, height: logRowHeight * 10 },
  });
  const rows = virtualizer.getVirtualItems();
  const lastIndex = rows.length > 0 ? rows[rows.length - 1].index : -1;

  const { loading, loadingOlder, exhausted, loadOlder } = log;
  useEffect(() => {
    if (filter !== "all" || loading || loadingOlder || exhausted || shown.length === 0) return;
    if (lastIndex >= shown.length - pagingMargin) loadOlder();
  }, [filter, loading, loadingOlder, exhausted, shown.length, lastIndex, loadOlder]);

  const choose = (next: SyncLogFilter) => {
    if (next === filter) return;
    onFilterChange(next);
    if (bodyRef.current) bodyRef.current.scrollTop = 0;
  };

  let body;
  if (log.loading) body = <p className="field__hint">Loading the log…</p>;
  else if (shown.length === 0) {
    body = (
      <p className="field__hint">
        {filter === "problems" ? "No failures, retries or conflicts in the log." : "Nothing in the log yet. Entries appear as cycles run."}
      </p>
    );
  } else {
    body = (
      <>
        <div ref={bodyRef} className="sync-log__body" role="list" aria-labelledby={headingId} tabIndex={0} data-testid="sync-log-body">
          <div className="sync-log__range" style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {rows.map((row) => {
              const entry = shown[row.index];
              return (
                <div
                  key={entry.seq}
                  role="listitem"
                  aria-label={syncLogAriaLabel(entry, now)}
                  className={rowClass(entry)}
                  style={{ position: "absolute", top: 0, left: 0, right: 0, height: logRowHeight, transform: `translateY(${row.start}px)` }}
                >
                  <SyncLogRow entry={entry} now={now} />
                </div>
              );
            })}
          </div>
        </div>
        <div className="sync-log__more">
          {log.exhausted ? (
            <p className="field__hint">That is the whole log.</p>
          ) : (
            <button type="button" className="btn btn--small" disabled={log.loadingOlder} onClick={log.loadOlder}>
              {log.loadingOlder ? "Loading…" : "Load older entries"}
            </button>
          )}
        </div>
      </>
    );
  }

  return (
    <section className="sync-log">
      <div className="sync-log__bar">
        <h3 id={headingId} className="sync-log__heading">
          Log
        </h3>
        <span className="sync-log__scope">{jobLabel}</span>
        <div className="sync-log__filter" role="group" aria-label="Log filter">
          <button type="button" className="btn btn--small" aria-pressed={filter === "all"} onClick={() => choose("all")}>
            All
          </button>
          <button type="button" className="btn btn--small" aria-pressed={filter === "problems"} onClick={() => choose("problems")}>
            Problems
          </button>
        </div>
      </div>
      {log.error && <ErrorNotice error={log.error} onRetry={log.reload} />}
      {body}
    </section>
  );
}
