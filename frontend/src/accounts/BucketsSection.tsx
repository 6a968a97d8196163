import { ErrorNotice } from "../errors/ErrorNotice";
import type { RecoveryAction } from "../errors/presentError";
import { escapeControlChars, truncateMiddle, type DisplayText } from "../format";
import type { CoreError } from "../ipc/errors";
import type { AccountStatus, BucketSummary } from "../ipc/types";
import { Icon } from "../ui/Icon";
import { SkeletonRows } from "../ui/SkeletonRows";

export interface BucketsSectionProps {
  buckets: readonly BucketSummary[] | undefined;
  loading: boolean;
  error: CoreError | null;
  accountLabel: DisplayText | null;
  accountStatus?: AccountStatus;
  accountLastConnectedAt?: number | null;
  /** The account's custom endpoint, named in errors instead of AWS. */
  accountEndpoint?: string | null;
  connecting?: boolean;
  selected: string | null;
  onSelect: (name: string) => void;
  onRetry: () => void;
  onRecover: (action: RecoveryAction) => void;
  coveredByLocations?: ReadonlySet<string>;
  hasLocations?: boolean;
  onAddLocation?: () => void;
}

const noneCovered: ReadonlySet<string> = new Set();

export function BucketsSection(props: BucketsSectionProps) {
  const { buckets, accountLabel, coveredByLocations = noneCovered } = props;
  const shown = (buckets ?? []).filter((b) => !coveredByLocations.has(b.name));
  let body;
  if (accountLabel == null) {
    body = <p className="empty__hint">Select an account to see its buckets.</p>;
  } else if (props.connecting) {
    body = (
      <p className="empty__hint" role="status" data-testid="buckets-connecting">
        Connecting to {accountLabel}…
      </p>
    );
  } else if (props.loading) {
    body = <SkeletonRows count={5} label="Loading buckets" />;
  } else if (props.error && props.error.kind === "AccessDenied" && props.hasLocations) {
    body = (
      <p className="empty__hint" role="status" data-testid="buckets-denied-hint">
        This account can't list its buckets. Use your Locations above, or add one.
      </p>
    );
  } else if (props.error) {
    body = (
      <>
        <ErrorNotice
          error={props.error}
          accountLabel={accountLabel}
          accountStatus={props.accountStatus}
          accountLastConnectedAt={props.accountLastConnectedAt}
          accountEndpoint={props.accountEndpoint}
          onRetry={props.onRetry}
          onRecover={props.onRecover}
        />
        {props.error.kind === "AccessDenied" && props.onAddLocation && (
          <button type="button" className="btn btn--small sidebar__add" onClick={props.onAddLocation}>
            <Icon name="add" size="sm" />
            <span className="sidebar__add-label">Add location</span>
          </button>
        )}
      </>
    );
  } else if (shown.length === 0) {
    body = (
      <p className="empty__hint">
        {buckets && buckets.length > 0
          ? <>Every bucket in {accountLabel} is listed under Locations.</>
          : <>No buckets visible to {accountLabel}. The account may have none, or may not be allowed to list them.</>}
      </p>
    );
  } else {
    body = (
      <ul className="buckets" aria-labelledby="buckets-heading">
        {shown.map((b) => {
          const name = truncateMiddle(b.name, 120);
          return (
            <li key={b.name}>
              <button
                type="button"
                className="bucket"
                aria-current={b.name === props.selected ? true : undefined}
                title={name}
                onClick={() => props.onSelect(b.name)}
              >
                <Icon name="bucket" size="sm" />
                <span className="bucket__name">{name}</span>
                {b.region && <span className="bucket__region">{escapeControlChars(b.region)}</span>}
              </button>
            </li>
          );
        })}
      </ul>
    );
  }
  return (
    <section className="sidebar__section" aria-labelledby="buckets-heading">
      <h2 className="sidebar__heading">
        <span id="buckets-heading" className="sidebar__heading-label">
          Buckets
        </span>
      </h2>
      {body}
    </section>
  );
}
