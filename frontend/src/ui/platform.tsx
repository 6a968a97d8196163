import { createContext, useContext, useMemo, type ReactNode } from "react";
import { useAppInfo } from "../ipc/queries";

export type Platform = "mac" | "windows" | "linux";

export function platformFromUserAgent(userAgent: string): Platform {
  const ua = userAgent.toLowerCase();
  if (ua.includes("mac")) return "mac";
  if (ua.includes("win")) return "windows";
  return "linux";
}

export function platformFromOs(os: string | null | undefined): Platform | null {
  switch (os) {
    case "macos":
      return "mac";
    case "windows":
      return "windows";
    case "linux":
      return "linux";
    default:
      return null;
  }
}

const userAgent = () => (typeof navigator === "undefined" ? "" : navigator.userAgent);

export const commandKeyLabel = (platform: Platform) => (platform === "mac" ? "\u2318" : "Ctrl");
export const trayName = (platform: Platform) => (platform === "mac" ? "menu bar" : "system tray");
export const deleteShortcutText = (platform: Platform) => (platform === "mac" ? "\u2318\u232B" : "Del");
export const deleteShortcutKey = (platform: Platform) => (platform === "mac" ? "Meta+Backspace" : "Delete");

export function isCommandKey(event: { metaKey: boolean; ctrlKey: boolean }, platform: Platform): boolean {
  return platform === "mac" ? event.metaKey : event.ctrlKey;
}

export function isContextClick(event: { button: number; ctrlKey: boolean }, platform: Platform): boolean {
  return event.button === 2 || (platform === "mac" && event.button === 0 && event.ctrlKey);
}

export interface PlatformInfo {
  platform: Platform;
  toggleLabel: string;
}

const describe = (platform: Platform): PlatformInfo => ({ platform, toggleLabel: commandKeyLabel(platform) });

const PlatformContext = createContext<PlatformInfo | null>(null);

export function PlatformProvider({ children }: { children: ReactNode }) {
  const info = useAppInfo();
  const platform = platformFromOs(info.data?.os) ?? platformFromUserAgent(userAgent());
  const value = useMemo(() => describe(platform), [platform]);
  return <PlatformContext.Provider value={value}>{children}</PlatformContext.Provider>;
}

export function usePlatform(): PlatformInfo {
  return useContext(PlatformContext) ?? describe(platformFromUserAgent(userAgent()));
}
