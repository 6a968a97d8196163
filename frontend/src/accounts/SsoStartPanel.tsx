import { useState } from "react";
import { TextField } from "./Field";
import { ReasonButton } from "../ui/ReasonButton";

const notYet = "Identity Center sign-in is not available in this build yet.";

/** The first step of the Identity Center sign-in: the portal and its region. */
export function SsoStartPanel() {
  const [startUrl, setStartUrl] = useState("");
  const [region, setRegion] = useState("");
  return (
    <div role="group" aria-label="Identity Center sign-in">
      <TextField
        label="AWS access portal URL"
        placeholder="https://my-company.awsapps.com/start"
        value={startUrl}
        onValue={setStartUrl}
        spellCheck={false}
      />
      <TextField label="Identity Center region" placeholder="eu-west-1" value={region} onValue={setRegion} spellCheck={false} />
      <div className="dialog__actions">
        <ReasonButton label="Continue in browser" reason={notYet} onClick={() => {}} />
        <ReasonButton label="Use a code instead" reason={notYet} onClick={() => {}} />
      </div>
    </div>
  );
}
