import { ErrorNotice } from "./errors/ErrorNotice";
import { escapeControlChars } from "./format";
import { useAppInfo } from "./ipc/queries";
import { AppMark } from "./ui/AppMark";

export function App() {
  const info = useAppInfo();
  return (
    <div className="shell" data-testid="app">
      <header className="titlebar">
        <AppMark />
        <span className="titlebar__name">Quorvane</span>
        <span className="titlebar__spacer" />
        {info.data && (
          <span className="titlebar__meta" data-testid="app-meta">
            <span data-testid="app-version">{escapeControlChars(info.data.appVersion)}</span>
            {" \u00B7 "}
            <span data-testid="app-platform">
              {escapeControlChars(info.data.os)} {escapeControlChars(info.data.arch)}
            </span>
          </span>
        )}
      </header>
      <div className="banner-slot">
        {info.error && (
          <div className="banner-slot__notice">
            <ErrorNotice error={info.error} onRetry={() => void info.refetch()} />
          </div>
        )}
      </div>
    </div>
  );
}
