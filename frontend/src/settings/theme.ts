export type ThemePreference = "system" | "light" | "dark";

export const themeStorageKey = "quorvane.theme";

export const themeChoices: readonly { value: ThemePreference; label: string }[] = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

export function readThemePreference(storage: Pick<Storage, "getItem"> | null): ThemePreference {
  try {
    const stored = storage?.getItem(themeStorageKey);
    return stored === "light" || stored === "dark" || stored === "system" ? stored : "system";
  } catch {
    return "system";
  }
}

export function applyThemePreference(root: HTMLElement, preference: ThemePreference): void {
  if (preference === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", preference);
}
