import type { WorkspaceProps } from "../shell/workspace";
import { PanesPlaceholder } from "../shell/PanesPlaceholder";

export type { WorkspaceProps } from "../shell/workspace";

export function Workspace(props: WorkspaceProps) {
  return <PanesPlaceholder {...props} />;
}
