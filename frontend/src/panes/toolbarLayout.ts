export type ToolbarAction = "upload" | "download" | "refresh" | "copy" | "move" | "delete";

export interface ToolbarLayout {
  inline: ToolbarAction[];
  overflow: ToolbarAction[];
  deletedInline: boolean;
  showStatus: boolean;
  showCaveat: boolean;
}

// The counts and the selection have the summary line to themselves and always show; the listing
// status and the caveat join them where the line has room. A pane at its minimum width keeps only
// Upload beside the filter and More, so the bar fits the pane.
export const toolbarWidths = { secondary: 1100, caveat: 900, tertiary: 820, status: 520, narrow: 520 } as const;

export function toolbarLayout(width: number, split: boolean): ToolbarLayout {
  const actions: ToolbarAction[] = split
    ? ["upload", "download", "refresh", "copy", "move", "delete"]
    : ["upload", "download", "refresh", "delete"];
  const measured = width > 0;
  const below = (limit: number) => measured && width < limit;
  const folded = (action: ToolbarAction) =>
    ((action === "copy" || action === "move") && below(toolbarWidths.secondary)) ||
    ((action === "refresh" || action === "delete") && below(toolbarWidths.tertiary)) ||
    (action === "download" && below(toolbarWidths.narrow));
  return {
    inline: actions.filter((a) => !folded(a)),
    overflow: actions.filter(folded),
    deletedInline: !below(toolbarWidths.secondary),
    showStatus: !below(toolbarWidths.status),
    showCaveat: !below(toolbarWidths.caveat),
  };
}
