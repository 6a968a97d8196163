export type ToolbarAction = "upload" | "download" | "refresh" | "copy" | "move" | "delete";

export interface ToolbarLayout {
  inline: ToolbarAction[];
  overflow: ToolbarAction[];
  deletedInline: boolean;
  showCounts: boolean;
  showSelected: boolean;
  showStatus: boolean;
  showCaveat: boolean;
}

// The bar's own width decides, not the window's. Upload and Download always stay inline; a text
// hidden from view stays with assistive technology.
export const toolbarWidths = { status: 1300, secondary: 1100, tertiary: 820, counts: 620 } as const;

export function toolbarLayout(width: number, split: boolean): ToolbarLayout {
  const actions: ToolbarAction[] = split
    ? ["upload", "download", "refresh", "copy", "move", "delete"]
    : ["upload", "download", "refresh", "delete"];
  const measured = width > 0;
  const below = (limit: number) => measured && width < limit;
  const folded = (action: ToolbarAction) =>
    ((action === "copy" || action === "move") && below(toolbarWidths.secondary)) ||
    ((action === "refresh" || action === "delete") && below(toolbarWidths.tertiary));
  return {
    inline: actions.filter((a) => !folded(a)),
    overflow: actions.filter(folded),
    deletedInline: !below(toolbarWidths.secondary),
    showCounts: !below(toolbarWidths.counts),
    showSelected: !below(toolbarWidths.tertiary),
    showStatus: !below(toolbarWidths.status),
    showCaveat: !below(toolbarWidths.status),
  };
}
