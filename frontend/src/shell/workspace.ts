// What the shell hands the panes' area. The panes (frontend/src/panes/Workspace.tsx) render inside
// the main area: one pane, or two around the divider, each a section carrying data-pane="a" or "b".
import type { RecoveryAction } from "../errors/presentError";
import type { CoreError } from "../ipc/errors";
import type { AccountView } from "../ipc/types";
import type { PaneId } from "./splitView";

export type { PaneId } from "./splitView";

export interface PanePlace {
  accountContextId: string | null;
  bucket: string | null;
  prefix: string;
  /** The location the pane opened the bucket through, or null when it came from the bucket list. */
  locationId: string | null;
}

export const emptyPlace: PanePlace = { accountContextId: null, bucket: null, prefix: "", locationId: null };

/** Places the shell asks panes to open (a sidebar choice, an account gone); `seq` grows with every request. */
export interface OpenRequest {
  seq: number;
  targets: Partial<Record<PaneId, PanePlace>>;
}

export interface WorkspaceProps {
  split: {
    on: boolean;
    ratio: number;
    activeId: PaneId;
    keyStep: number;
    minRatio: number;
    maxRatio: number;
    setRatio(ratio: number): void;
    activate(paneId: PaneId): void;
  };
  accounts: readonly AccountView[];
  /** The latest request; a pane opens the place listed under its own id, if any. */
  open: OpenRequest | null;
  /** A pane reports where it is now (account, bucket, prefix). */
  onPlace(paneId: PaneId, place: PanePlace): void;
  /** Per pane, grows when the shell wants its listing reloaded (after a connect or an MFA code). */
  reload: Record<PaneId, number>;
  connectingIds: ReadonlySet<string>;
  connectFaults: ReadonlyMap<string, CoreError>;
  /** A pane showing a Disconnected account asks once; the shell connects each account at most once per window. */
  onAutoConnect(accountContextId: string): void;
  onRecover(paneId: PaneId, action: RecoveryAction): void;
  refreshAccounts(): void;
  /** A pane's request failed with AccountMismatch for this account. */
  onAccountMismatch(accountContextId: string): void;
  firstRun: boolean;
  hasAccounts: boolean;
  onAddAccount(): void;
  onShowSidebar?: () => void;
  /** Focuses the sidebar, starting with the section the pane names. */
  onFocusSidebar?: (section: "accounts" | "buckets") => void;
}
