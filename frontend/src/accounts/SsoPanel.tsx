import { useEffect, useRef, useState } from "react";
import { ErrorNotice } from "../errors/ErrorNotice";
import { escapeControlChars, formatDateTime } from "../format";
import * as ipc from "../ipc/commands";
import { toCoreError, type CoreError } from "../ipc/errors";
import type { SsoRole, SsoStartRequest } from "../ipc/types";
import { TextField } from "./Field";
import {
  addRolesLabel,
  approvalText,
  noRolesText,
  pollDelayMs,
  roleKey,
  roleLabel,
  ssoStepLabels,
  uniqueRoles,
  type SsoStep,
} from "./ssoSignIn";

export interface SsoAddResult {
  added: SsoRole[];
  error: CoreError | null;
}

export interface SsoPanelProps {
  /** Adds the roles in order; the first failure stops it. */
  onAddRoles: (roles: SsoRole[], startUrl: string, ssoRegion: string) => Promise<SsoAddResult>;
  onClose: () => void;
  /** Roles are being added. */
  busy: boolean;
}

// A flow nobody polls any more; the core's refusal (it may have ended the flow already) changes nothing.
const cancelFlow = (ssoFlowId: string) => void ipc.ssoCancel({ ssoFlowId }).catch(() => {});

/** The Identity Center sign-in: start URL and region, approval in the browser, then the roles to add. */
export function SsoPanel({ onAddRoles, onClose, busy }: SsoPanelProps) {
  const [startUrl, setStartUrl] = useState("");
  const [region, setRegion] = useState("");
  const [step, setStep] = useState<SsoStep>({ step: "form" });
  const [error, setError] = useState<CoreError | null>(null);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [added, setAdded] = useState<ReadonlySet<string>>(new Set());
  const [starting, setStarting] = useState(false);
  // The flow this panel started and the core still keeps for it.
  const held = useRef<string | null>(null);
  const mounted = useRef(false);
  const group = useRef<HTMLDivElement>(null);
  const shownStep = useRef(step.step);

  const release = () => {
    const id = held.current;
    held.current = null;
    if (id != null) cancelFlow(id);
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      release();
    };
  }, []);

  useEffect(() => {
    if (shownStep.current === step.step) return;
    shownStep.current = step.step;
    group.current?.focus();
  }, [step.step]);

  const authorizing = step.step === "authorizing" ? step : null;
  const pollFlow = authorizing?.flowId ?? null;
  const pollEvery = authorizing ? pollDelayMs(authorizing.pollIntervalSecs) : 0;
  useEffect(() => {
    if (pollFlow == null) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const poll = async () => {
      try {
        const answer = await ipc.ssoPoll({ ssoFlowId: pollFlow });
        if (!live) return;
        if (answer.state === "Complete") {
          held.current = null;
          setChosen(new Set());
          setAdded(new Set());
          setStep({ step: "roles", roles: uniqueRoles(answer.roles) });
        } else {
          timer = setTimeout(() => void poll(), pollEvery);
        }
      } catch (err) {
        if (!live) return;
        held.current = null;
        setError(toCoreError(err));
        setStep({ step: "form" });
      }
    };
    timer = setTimeout(() => void poll(), pollEvery);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [pollFlow, pollEvery]);

  const canStart = !starting && startUrl.trim() !== "" && region.trim() !== "";

  const start = async (mode?: SsoStartRequest["mode"]) => {
    if (!canStart) return;
    setError(null);
    setStarting(true);
    try {
      const request: SsoStartRequest = { startUrl: startUrl.trim(), ssoRegion: region.trim() };
      if (mode) request.mode = mode;
      const reply = await ipc.ssoStart(request);
      // The dialog closed or the tab changed while the core was starting: nobody will poll this flow.
      if (!mounted.current) {
        cancelFlow(reply.ssoFlowId);
        return;
      }
      held.current = reply.ssoFlowId;
      setStep({
        step: "authorizing",
        flowId: reply.ssoFlowId,
        flow: reply.flow,
        userCode: reply.userCode,
        verificationUri: reply.verificationUri,
        expiresAt: reply.expiresAt,
        pollIntervalSecs: reply.pollIntervalSecs,
      });
    } catch (err) {
      if (mounted.current) setError(toCoreError(err));
    } finally {
      if (mounted.current) setStarting(false);
    }
  };

  const startOver = () => {
    release();
    setStep({ step: "form" });
  };

  const toAdd = step.step === "roles" ? step.roles.filter((r) => chosen.has(roleKey(r)) && !added.has(roleKey(r))) : [];

  const addChosen = async () => {
    if (busy || toAdd.length === 0) return;
    setError(null);
    const result = await onAddRoles(toAdd, startUrl.trim(), region.trim());
    if (!mounted.current) return;
    const done = new Set(result.added.map(roleKey));
    setAdded((old) => new Set([...old, ...done]));
    setChosen((old) => new Set([...old].filter((key) => !done.has(key))));
    if (result.error) setError(result.error);
    else onClose();
  };

  const toggle = (key: string, on: boolean) =>
    setChosen((old) => {
      const next = new Set(old);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });

  return (
    <>
      {error && <ErrorNotice error={error} />}
      <div key={step.step} ref={group} role="group" tabIndex={-1} aria-label={ssoStepLabels[step.step]}>
        {step.step === "form" && (
          <>
            <TextField
              label="Start URL"
              type="url"
              placeholder="https://my-company.awsapps.com/start"
              hint="From your organisation's AWS access portal. Quorvane opens it in your normal browser — never inside this window."
              value={startUrl}
              onValue={setStartUrl}
              spellCheck={false}
              autoComplete="off"
              autoCapitalize="off"
            />
            <TextField
              label="Identity Center region"
              placeholder="eu-west-1"
              value={region}
              onValue={setRegion}
              spellCheck={false}
              autoComplete="off"
            />
            <p className="field__hint">
              <button type="button" className="btn btn--inline" disabled={!canStart} onClick={() => void start("deviceCode")}>
                Use a code instead
              </button>{" "}
              if you sign in on a different device, or your browser cannot reach this computer.
            </p>
            <div className="dialog__actions">
              <button type="button" className="btn" onClick={onClose}>
                Cancel
              </button>
              <button type="button" className="btn btn--primary" disabled={!canStart} onClick={() => void start()}>
                Continue in browser
              </button>
            </div>
          </>
        )}
        {authorizing && (
          <>
            <p>{approvalText(authorizing.flow, authorizing.userCode)}</p>
            {authorizing.flow === "DeviceCode" && authorizing.userCode != null && (
              <p className="sso-code" data-testid="sso-user-code">
                {escapeControlChars(authorizing.userCode)}
              </p>
            )}
            <p className="field__hint">
              If the browser did not open, go to {escapeControlChars(authorizing.verificationUri)}
              {authorizing.flow === "DeviceCode" ? " and enter the code." : " to continue."} This request expires at{" "}
              {formatDateTime(authorizing.expiresAt)}.
            </p>
            <p role="status" aria-live="polite">
              Waiting for you to approve the sign-in…
            </p>
            <div className="dialog__actions">
              <button type="button" className="btn" onClick={onClose}>
                Cancel
              </button>
              <button type="button" className="btn" onClick={startOver}>
                Start over
              </button>
            </div>
          </>
        )}
        {step.step === "roles" && (
          <>
            {step.roles.length === 0 ? (
              <p>{noRolesText}</p>
            ) : (
              <>
                <p>Pick the roles to add. Each one becomes its own account context.</p>
                {step.roles.map((role) => {
                  const key = roleKey(role);
                  const isAdded = added.has(key);
                  return (
                    <label key={key} className="field field--check">
                      <input
                        type="checkbox"
                        checked={isAdded || chosen.has(key)}
                        disabled={isAdded || busy}
                        onChange={(e) => toggle(key, e.target.checked)}
                      />
                      {roleLabel(role, isAdded)}
                    </label>
                  );
                })}
              </>
            )}
            <div className="dialog__actions">
              <button type="button" className="btn" disabled={busy} onClick={onClose}>
                Cancel
              </button>
              <button
                type="button"
                className="btn btn--primary"
                disabled={busy || toAdd.length === 0}
                onClick={() => void addChosen()}
              >
                {busy ? "Adding…" : addRolesLabel(toAdd.length)}
              </button>
            </div>
          </>
        )}
      </div>
    </>
  );
}
