import { forwardRef } from "react";
import { AccountsSection } from "../accounts/AccountsSection";
import { BucketsSection, type BucketsSectionProps } from "../accounts/BucketsSection";
import { ErrorNotice } from "../errors/ErrorNotice";
import type { RecoveryAction } from "../errors/presentError";
import type { CoreError } from "../ipc/errors";
import type { AccountView } from "../ipc/types";
import { LocationsSection, type LocationsSectionProps } from "../accounts/LocationsSection";

export interface SidebarProps {
  open: boolean;
  accounts: readonly AccountView[] | undefined;
  accountsLoading: boolean;
  accountsError: CoreError | null;
  onRetryAccounts: () => void;
  onRecover: (action: RecoveryAction) => void;
  selectedAccountId: string | null;
  onSelectAccount: (id: string) => void;
  onAddAccount: () => void;
  onReconnect: (id: string) => void;
  onRemove: (account: AccountView) => void;
  connectingIds: ReadonlySet<string>;
  mismatchedId: string | null;
  onManageLocations: (account: AccountView) => void;
  /** Shown while the active pane's account has locations or may not list its buckets. */
  locations: LocationsSectionProps | null;
  buckets: BucketsSectionProps;
  syncShown: boolean;
  onShowSync: () => void;
}

export const Sidebar = forwardRef<HTMLElement, SidebarProps>(function Sidebar(props, ref) {
  let accounts;
  if (props.accountsLoading) {
    accounts = (
      <section className="sidebar__section">
        <p role="status">Loading accounts</p>
      </section>
    );
  } else if (props.accountsError) {
    accounts = (
      <section className="sidebar__section">
        <ErrorNotice error={props.accountsError} onRetry={props.onRetryAccounts} onRecover={props.onRecover} />
      </section>
    );
  } else {
    accounts = (
      <AccountsSection
        accounts={props.accounts ?? []}
        selectedId={props.selectedAccountId}
        onSelect={props.onSelectAccount}
        onAdd={props.onAddAccount}
        onReconnect={props.onReconnect}
        onRemove={props.onRemove}
        connectingIds={props.connectingIds}
        mismatchedId={props.mismatchedId}
        onManageLocations={props.onManageLocations}
      />
    );
  }
  return (
    <nav ref={ref} className="sidebar" id="app-sidebar" aria-label="Accounts and buckets" hidden={!props.open}>
      {accounts}
      {props.locations && <LocationsSection {...props.locations} />}
      <BucketsSection {...props.buckets} />
      <section className="sidebar__section" aria-labelledby="sync-heading">
        <h2 id="sync-heading" className="sidebar__heading">
          <span className="sidebar__heading-label">
            Sync
          </span>
        </h2>
        <ul className="buckets">
          <li>
            <button
              type="button"
              className="bucket"
              data-testid="sync-destination"
              aria-current={props.syncShown ? true : undefined}
              onClick={props.onShowSync}
            >
              <span className="bucket__name">Sync jobs</span>
            </button>
          </li>
        </ul>
      </section>
    </nav>
  );
});
