import { appOpenLicenceTerms, appOpenPrivacyNotice } from "../ipc/commands";

export type LegalPage = "licenceTerms" | "privacyNotice";

export const legalPages: readonly { page: LegalPage; label: string; open: () => Promise<null>; asked: string; address: string }[] = [
  {
    page: "licenceTerms",
    label: "Licence terms",
    open: appOpenLicenceTerms,
    asked: "Asked this computer to open the licence terms in your web browser.",
    address: "https://quorvane.com/eula",
  },
  {
    page: "privacyNotice",
    label: "Privacy notice",
    open: appOpenPrivacyNotice,
    asked: "Asked this computer to open the privacy notice in your web browser.",
    address: "https://quorvane.com/privacy",
  },
];

/** The host the updater asks; shown in the Settings dialog's hint. */
export const updateEndpointHost = "updates.quorvane.com";
