import { useCallback, useSyncExternalStore } from "react";

/** A window too narrow for a details column (the style sheet's 60rem): the details lie over the listing. */
export const narrowWindowQuery = "(max-width: 60rem)";

/** Whether the media query matches now; follows it as the window changes. */
export function useMediaQuery(query: string): boolean {
  const subscribe = useCallback(
    (changed: () => void) => {
      const list = window.matchMedia(query);
      list.addEventListener("change", changed);
      return () => list.removeEventListener("change", changed);
    },
    [query],
  );
  return useSyncExternalStore(subscribe, () => window.matchMedia(query).matches);
}
