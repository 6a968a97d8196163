// How many columns a grid of a given width shows, and in which form: a narrow pane (split view, a
// pane beside its details) gives the name the room and still reads every column whole.
export type GridColumns = "full" | "compact" | "narrow";

export const gridColumnWidths = { compact: 800, narrow: 560 } as const;

export function gridColumnsFor(width: number): GridColumns {
  if (width <= 0 || width >= gridColumnWidths.compact) return "full";
  return width >= gridColumnWidths.narrow ? "compact" : "narrow";
}
