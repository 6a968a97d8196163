import { useCallback, useEffect, useState } from "react";
import { applyThemePreference, readThemePreference, themeStorageKey, type ThemePreference } from "./theme";

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function useThemePreference() {
  const [preference, setState] = useState<ThemePreference>(() => readThemePreference(storage()));
  useEffect(() => applyThemePreference(document.documentElement, preference), [preference]);
  const setPreference = useCallback((next: ThemePreference) => {
    setState(next);
    try {
      storage()?.setItem(themeStorageKey, next);
    } catch {
      // Without storage the choice lasts for this session only.
    }
  }, []);
  return { preference, setPreference };
}
