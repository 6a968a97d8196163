import { useCallback, useState } from "react";

export const sidebarAutoOpenWidth = 1000;

export interface Sidebar {
  open: boolean;
  toggle(): void;
  show(): void;
}

/** Open at start on a wide enough window; measured once, resizing later changes nothing. */
export function useSidebar(onToggled: () => void): Sidebar {
  const [open, setOpen] = useState(() => window.innerWidth >= sidebarAutoOpenWidth);
  const toggle = useCallback(() => {
    setOpen((o) => !o);
    onToggled();
  }, [onToggled]);
  const show = useCallback(() => {
    setOpen(true);
    onToggled();
  }, [onToggled]);
  return { open, toggle, show };
}
