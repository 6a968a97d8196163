import { escapeControlChars, formatExpiry, isPast, truncateMiddle } from "../format";
import type { AccountView } from "../ipc/types";
import { Icon } from "../ui/Icon";
import { accountStatusBadge, connectActionLabel, credentialSourceLabels } from "./accountBadges";

export interface AccountsSectionProps {
  accounts: readonly AccountView[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  onAdd: () => void;
  onReconnect: (id: string) => void;
  onRemove: (account: AccountView) => void;
  connectingIds?: ReadonlySet<string>;
  mismatchedId?: string | null;
  onManageLocations?: (account: AccountView) => void;
  /** The current time, for expiry texts. */
  now?: number;
}

const noConnecting: ReadonlySet<string> = new Set();

export function AccountsSection({
  accounts,
  selectedId,
  onSelect,
  onAdd,
  onReconnect,
  onRemove,
  connectingIds = noConnecting,
  mismatchedId = null,
  onManageLocations,
  now = Date.now(),
}: AccountsSectionProps) {
  return (
    <section className="sidebar__section" aria-labelledby="accounts-heading">
      <h2 className="sidebar__heading">
        <span id="accounts-heading" className="sidebar__heading-label">
          Accounts
        </span>
        <button type="button" className="btn btn--small sidebar__add" title="Add account" aria-label="Add account" onClick={onAdd}>
          <Icon name="add" size="sm" />
          <span className="sidebar__add-label">Add account</span>
        </button>
      </h2>
      {accounts.length === 0 ? (
        <p className="empty__hint">
          No accounts yet. Add one to start browsing — Quorvane never reads your AWS credentials until you do.
        </p>
      ) : (
        <ul className="accounts" aria-labelledby="accounts-heading">
          {accounts.map((account) => {
            const selected = account.accountContextId === selectedId;
            const region = account.region == null ? "no default region" : escapeControlChars(account.region);
            const id = account.accountId == null ? null : escapeControlChars(account.accountId);
            const idLine = id === null ? region : `${id} · ${region}`;
            const expiry = formatExpiry(account.credentialsExpireAt, now);
            const sourceLine =
              (credentialSourceLabels[account.source] ?? escapeControlChars(account.source)) +
              (expiry ? ` · ${isPast(account.credentialsExpireAt, now) ? "credentials expired" : expiry}` : "");
            const badge = accountStatusBadge[account.status] ?? accountStatusBadge.Error;
            const name = truncateMiddle(account.displayName, 80);
            return (
              <li key={account.accountContextId} className={selected ? "accounts__item accounts__item--actioned" : "accounts__item"}>
                <button
                  type="button"
                  className="account"
                  aria-current={selected ? true : undefined}
                  onClick={() => onSelect(account.accountContextId)}
                >
                  <span className="account__name" title={name}>
                    {name}
                  </span>
                  <span className="account__line" title={idLine}>
                    {id !== null && <span>{id}</span>}
                    {id !== null && " · "}
                    <span>{region}</span>
                  </span>
                  <span className="account__line" title={sourceLine}>
                    {sourceLine}
                  </span>
                  <span className="account__badges">
                    <span className={`badge badge--${badge.tone}`}>{badge.label}</span>
                    {account.plaintextOnDisk && (
                      <span className="badge badge--warn" title="Keys stored in plain text on disk">
                        <span aria-hidden="true">Keys in plain text</span>
                        <span className="visually-hidden">Keys stored in plain text on disk</span>
                      </span>
                    )}
                    {account.sessionOnly && (
                      <span className="badge badge--warn" title="Not saved — this session only">
                        <span aria-hidden="true">Not saved</span>
                        <span className="visually-hidden">Not saved — this session only</span>
                      </span>
                    )}
                  </span>
                  {selected && account.accountId == null && (
                    <span className="account__note" data-testid="account-id-note">
                      {account.status === "Connected"
                        ? "Account ID not confirmed."
                        : "Account ID not confirmed yet."}
                    </span>
                  )}
                  {account.sessionOnly && (
                    <span className="account__note">
                      The credential could not be saved to this computer's credential store, so this account disappears when
                      Quorvane closes.
                    </span>
                  )}
                </button>
                {selected && (
                  <div className="account__actions">
                    {account.accountContextId === mismatchedId ? (
                      <p className="account__note">
                        These credentials point at a different AWS account, so this one is disabled. Remove it and add it again.
                      </p>
                    ) : (
                      <button
                        type="button"
                        className="btn btn--small"
                        disabled={connectingIds.has(account.accountContextId)}
                        onClick={() => onReconnect(account.accountContextId)}
                      >
                        {connectingIds.has(account.accountContextId) ? "Connecting…" : connectActionLabel(account.status)}
                      </button>
                    )}
                    {onManageLocations && (
                      <button type="button" className="btn btn--small" onClick={() => onManageLocations(account)}>
                        Manage locations…
                      </button>
                    )}
                    <button type="button" className="btn btn--small btn--danger account__remove" onClick={() => onRemove(account)}>
                      Remove
                    </button>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
