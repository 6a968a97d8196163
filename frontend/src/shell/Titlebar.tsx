import { forwardRef, useId, type RefObject } from "react";
import { AppMark } from "../ui/AppMark";
import { Icon } from "../ui/Icon";
import { usePlatform } from "../ui/platform";
import { ThemeMenuButton } from "../settings/ThemeMenuButton";
import type { ThemePreference } from "../settings/theme";
import { keyHint, shortcutText } from "./shortcuts";
import { tooNarrowText } from "./splitView";

export interface TitlebarProps {
  sidebarOpen: boolean;
  onToggleSidebar: () => void;
  split: { on: boolean; fits: boolean; toggle: () => void };
  syncShown: boolean;
  onToggleSync: () => void;
  theme: ThemePreference;
  onThemeChange: (preference: ThemePreference) => void;
  onOpenSettings: () => void;
  refs: { sidebar: RefObject<HTMLButtonElement | null>; split: RefObject<HTMLButtonElement | null>; settings: RefObject<HTMLButtonElement | null> };
}

export const Titlebar = forwardRef<HTMLElement, TitlebarProps>(function Titlebar(props, ref) {
  const { platform, toggleLabel: mod } = usePlatform();
  const narrowId = useId();
  const { split } = props;
  return (
    <header ref={ref} className="titlebar">
      <button
        ref={props.refs.sidebar}
        type="button"
        className="btn btn--quiet"
        aria-label="Sidebar"
        aria-expanded={props.sidebarOpen}
        aria-controls="app-sidebar"
        title={`Sidebar (${shortcutText(mod, "B")})`}
        aria-keyshortcuts={keyHint(platform, "B")}
        data-testid="sidebar-toggle"
        onClick={props.onToggleSidebar}
      >
        <Icon name="sidebar" />
      </button>
      <h1 className="titlebar__name">
        <AppMark />
        Quorvane
      </h1>
      <span className="titlebar__spacer" />
      <button
        ref={props.refs.split}
        type="button"
        className="btn btn--quiet"
        aria-label="Split view"
        aria-pressed={split.on}
        aria-disabled={split.fits ? undefined : true}
        aria-describedby={split.fits ? undefined : narrowId}
        title={split.fits ? `Split view (${shortcutText(mod, "\\")})` : tooNarrowText}
        aria-keyshortcuts={keyHint(platform, "\\")}
        data-testid="split-toggle"
        onClick={split.toggle}
      >
        <Icon name="split-view" />
      </button>
      {!split.fits && (
        <span id={narrowId} className="visually-hidden">
          {tooNarrowText}
        </span>
      )}
      <button
        type="button"
        className="btn btn--quiet"
        aria-label="Sync"
        title="Sync"
        aria-pressed={props.syncShown}
        data-testid="sync-toggle"
        onClick={props.onToggleSync}
      >
        <Icon name="sync" />
      </button>
      <ThemeMenuButton preference={props.theme} onChange={props.onThemeChange} />
      <button
        ref={props.refs.settings}
        type="button"
        className="btn btn--quiet"
        aria-label="Settings"
        title={`Settings (${shortcutText(mod, ",")})`}
        aria-keyshortcuts={keyHint(platform, ",")}
        data-testid="settings-open"
        onClick={props.onOpenSettings}
      >
        <Icon name="settings" />
      </button>
    </header>
  );
});
