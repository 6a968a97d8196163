import type { TransferView } from "../ipc/types";

export type TransferVerification = NonNullable<TransferView["verification"]>;
export type TransferAction = "pause" | "resume" | "cancel" | "retry";
export type ConflictDecision = "Skip" | "Rename" | "Overwrite";

export interface ResolveConflictInput {
  transferId: string;
  decision: ConflictDecision;
  applyToAll: boolean;
  transferIds?: string[];
  overwriteConfirmed: boolean;
}
