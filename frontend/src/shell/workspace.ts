// What the shell hands the panes' area. The panes (frontend/src/panes/Workspace.tsx) render inside
// the main area: one pane, or two around the divider, each a section carrying data-pane="a" or "b".
import type { RecoveryAction } from "../errors/presentError";
import type { PaneController } from "../panes/usePane";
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
  /** The two panes, which the shell holds (see usePanes); the workspace draws them and runs their commands. */
  panes: Record<PaneId, PaneController>;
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
