import { appOpenLicenceTerms, appOpenPrivacyNotice } from "../ipc/commands";
import type { AppInfo } from "../ipc/types";

export type LegalPage = "licenceTerms" | "privacyNotice";

// Each page's web address is the build's, read from app_info; it is shown only when opening fails.
export const legalPages: readonly {
  page: LegalPage;
  label: string;
  open: () => Promise<null>;
  asked: string;
  address: (info: AppInfo | undefined) => string | undefined;
}[] = [
  {
    page: "licenceTerms",
    label: "Licence terms",
    open: appOpenLicenceTerms,
    asked: "Asked this computer to open the licence terms in your web browser.",
    address: (info) => info?.licenceTermsAddress,
  },
  {
    page: "privacyNotice",
    label: "Privacy notice",
    open: appOpenPrivacyNotice,
    asked: "Asked this computer to open the privacy notice in your web browser.",
    address: (info) => info?.privacyNoticeAddress,
  },
];
