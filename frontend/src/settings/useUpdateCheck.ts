import { useCallback, useRef, useState } from "react";
import { updatesCheck } from "../ipc/commands";
import { toCoreError } from "../ipc/errors";
import { applyCheckAnswer, initialUpdateState, type UpdateState } from "./updateState";

/** The update rows' state: what the core answered to the last "Check now". */
export function useUpdateCheck() {
  const [state, setState] = useState<UpdateState>(initialUpdateState);
  const running = useRef(false);
  const checkNow = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setState((s) => ({ ...s, status: "checking" }));
    try {
      const ok = await updatesCheck();
      setState((s) => applyCheckAnswer(s, { ok }, Date.now()));
    } catch (err) {
      setState((s) => applyCheckAnswer(s, { err: toCoreError(err) }, Date.now()));
    } finally {
      running.current = false;
    }
  }, []);
  return { ...state, checking: state.status === "checking", packageManaged: state.status === "packageManaged", checkNow };
}

export type Updates = ReturnType<typeof useUpdateCheck>;
