import { displayText, ownText, type DisplayText } from "./displayText";
import { truncateMiddle } from "./escape";

export interface LabelledAccount {
  accountContextId: string;
  displayName: string;
  accountId: string | null;
  region: string | null;
}

export function accountLabel(account: LabelledAccount): DisplayText {
  const id = account.accountId == null ? ownText("account ID not confirmed") : truncateMiddle(account.accountId, 24);
  const region = account.region == null ? ownText("no default region") : truncateMiddle(account.region, 24);
  return displayText`${truncateMiddle(account.displayName, 60)} (${id}) \u00B7 ${region}`;
}

export function accountLabelById(accounts: readonly LabelledAccount[], id: string | null): DisplayText | null {
  if (id == null) return null;
  const found = accounts.find((a) => a.accountContextId === id);
  return found ? accountLabel(found) : null;
}
