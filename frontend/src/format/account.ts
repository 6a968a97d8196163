import { displayText, ownText, type DisplayText } from "./displayText";
import { truncateMiddle } from "./escape";

export interface LabelledAccount {
  accountContextId: string;
  displayName: string;
  accountId: string | null;
  region: string | null;
}

export function accountLabel(account: LabelledAccount): DisplayText {
  const region = account.region == null ? ownText("no default region") : truncateMiddle(account.region, 24);
  // An id not yet confirmed is said once, on the account's own card, not on every label.
  if (account.accountId == null) return displayText`${truncateMiddle(account.displayName, 60)} \u00B7 ${region}`;
  return displayText`${truncateMiddle(account.displayName, 60)} (${truncateMiddle(account.accountId, 24)}) \u00B7 ${region}`;
}

export function accountLabelById(accounts: readonly LabelledAccount[], id: string | null): DisplayText | null {
  if (id == null) return null;
  const found = accounts.find((a) => a.accountContextId === id);
  return found ? accountLabel(found) : null;
}
