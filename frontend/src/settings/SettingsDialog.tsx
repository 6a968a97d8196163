import { useId } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import { presentError } from "../errors/presentError";
import { truncateMiddle } from "../format";
import type { CoreError } from "../ipc/errors";
import type { AppInfo, Settings } from "../ipc/types";
import { Modal } from "../ui/Modal";
import { trayName, usePlatform } from "../ui/platform";
import { LegalLinks } from "./LegalLinks";
import { themeChoices, type ThemePreference } from "./theme";
import type { Updates } from "../updates/useUpdates";
import { packageManagedText, updateStatusText } from "./updateStatusText";

export interface SettingsDialogProps {
  settings: Settings | undefined;
  settingsError: CoreError | null;
  settingsLoading: boolean;
  saving: boolean;
  saveError: CoreError | null;
  onToggleUpdateChecks: (on: boolean) => void;
  trayAvailable: boolean | undefined;
  onToggleKeepRunningInTray: (on: boolean) => void;
  traySaving: boolean;
  trayError: CoreError | null;
  theme: ThemePreference;
  onThemeChange: (preference: ThemePreference) => void;
  appVersion: string | null;
  /** The build's update manifest address from app_info, or null while unknown. */
  updateEndpoint: string | null;
  /** What this build does about updates, from app_info, or null while unknown. */
  updateSupport: AppInfo["updateSupport"] | null;
  updates: Updates;
  onRestart: () => void;
  onRetrySettings: () => void;
  onClose: () => void;
}

function Switch({ label, checked, disabled, onChange, hint }: { label: string; checked: boolean; disabled: boolean; onChange: (on: boolean) => void; hint: string }) {
  const hintId = useId();
  return (
    <label className="switch">
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} aria-describedby={hintId} onChange={(e) => onChange(e.target.checked)} />
      <span className="switch__text">
        <span className="switch__label">{label}</span>
        <span id={hintId} className="field__hint">
          {hint}
        </span>
      </span>
    </label>
  );
}

/** The host name of the update address, or null when there is none to show. */
export function endpointHost(address: string | null): string | null {
  if (!address) return null;
  try {
    return new URL(address).hostname || null;
  } catch {
    return null;
  }
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { platform } = usePlatform();
  const tray = trayName(platform);
  const themeId = useId();
  const checkHintId = useId();
  const { settings, updates } = props;
  const loaded = !!settings && !props.settingsError;
  const checksOn = settings?.updateCheckEnabled ?? false;
  // A build that cannot update itself says only that, with no switch or button that would do nothing.
  const packageManaged = updates.packageManaged || props.updateSupport === "PackageManaged";
  const fixedUpdateText = packageManaged
    ? packageManagedText
    : props.updateSupport === "NotConfigured"
      ? "Updates are not set up for this build, so Quorvane never checks for them."
      : null;
  const install = updates.install.kind;
  const checkHint = !checksOn
    ? "Turn on automatic update checks to check now. Quorvane makes no network request for updates while this is off."
    : "";
  const failed = checksOn && updates.checkError ? presentError(updates.checkError) : null;
  const host = endpointHost(props.updateEndpoint);
  // A failed install leaves Check now on: a newer release may replace the one refused.
  const installBusy = install === "running" || install === "ready";

  return (
    <Modal
      title="Settings"
      onClose={props.onClose}
      footer={
        <button type="button" className="btn" data-autofocus onClick={props.onClose}>
          Close
        </button>
      }
    >
      <div className="settings">
        <section className="settings__group">
          <h3 className="settings__heading">Appearance</h3>
          <div className="field">
            <label className="field__label" htmlFor={themeId}>
              Theme
            </label>
            <select id={themeId} value={props.theme} onChange={(e) => props.onThemeChange(e.target.value as ThemePreference)}>
              {themeChoices.map((c) => (
                <option key={c.value} value={c.value}>
                  {c.label}
                </option>
              ))}
            </select>
            <p className="field__hint">
              System follows your operating system’s light or dark setting. The titlebar’s theme button is the same choice.
            </p>
          </div>
        </section>

        {loaded && (
          <section className="settings__group">
            <h3 className="settings__heading">Window</h3>
            <Switch
              label={`Keep running in the ${tray} when the window is closed`}
              checked={settings.keepRunningInTray}
              disabled={props.settingsLoading || props.traySaving || props.trayAvailable !== true}
              onChange={props.onToggleKeepRunningInTray}
              hint={
                props.trayAvailable === false
                  ? `Your desktop doesn’t provide a ${tray}, so closing the window quits Quorvane.`
                  : `Enabled sync jobs keep running while the window is closed. Quit Quorvane from its ${tray} icon.`
              }
            />
            {props.trayError && <ErrorNotice error={props.trayError} />}
          </section>
        )}

        <section className="settings__group">
          <h3 className="settings__heading">Updates</h3>
          {fixedUpdateText !== null ? (
            <p className="settings__status" role="status">
              {fixedUpdateText}
            </p>
          ) : props.settingsError ? (
            <ErrorNotice error={props.settingsError} onRetry={props.onRetrySettings} />
          ) : (
            <>
              <Switch
                label="Check for updates automatically"
                checked={checksOn}
                disabled={props.settingsLoading || props.saving}
                onChange={props.onToggleUpdateChecks}
                hint={`Quorvane checks ${host ? truncateMiddle(host, 80) : "its update server"} for new versions once a day. It sends a plain request with no identifiers and nothing about your accounts or files.`}
              />
              {props.saveError && <ErrorNotice error={props.saveError} />}
              <p className="settings__status" role="status">
                {props.settingsLoading ? "Loading settings…" : updateStatusText(updates, checksOn)}
              </p>
              {failed && (
                <p className="settings__status settings__status--error">
                  {failed.title}: {failed.detail}
                </p>
              )}
              <div className="settings__actions">
                <button
                  type="button"
                  className="btn"
                  aria-describedby={checkHint ? checkHintId : undefined}
                  disabled={!checksOn || updates.checking || installBusy}
                  onClick={() => void updates.checkNow()}
                >
                  Check now
                </button>
                {install === "ready" && (
                  <button type="button" className="btn btn--primary" onClick={props.onRestart}>
                    Restart now
                  </button>
                )}
              </div>
              {checkHint && (
                <p id={checkHintId} className="field__hint">
                  {checkHint}
                </p>
              )}
            </>
          )}
        </section>

        <section className="settings__group">
          <h3 className="settings__heading">About</h3>
          <p>{props.appVersion ? <>Quorvane {truncateMiddle(props.appVersion, 40)}</> : "Version unavailable."}</p>
          <LegalLinks testId="about-legal-links" />
        </section>
      </div>
    </Modal>
  );
}
