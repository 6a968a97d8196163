import { truncateMiddle } from "../format";
import type { Fallback } from "./navigation";

const place = (prefix: string) => (prefix === "" ? "the bucket root" : truncateMiddle(prefix, 120));

export function restoreFallbackText(fallback: Fallback): string {
  switch (fallback.kind) {
    case "folderGone":
      return `The folder ${place(fallback.from)} is no longer available \u2014 showing ${place(fallback.to)}.`;
    case "folderUnreadable":
      return `The folder ${place(fallback.from)} could not be opened \u2014 showing ${place(fallback.to)}.`;
    case "bucketGone":
      return `The bucket ${truncateMiddle(fallback.bucket, 120)} is no longer available, so it was not reopened.`;
  }
}

export function deletedListingErrorText(kind: string): string {
  const first =
    kind === "AccessDenied"
      ? "Deleted objects are not shown: listing them needs the s3:ListBucketVersions permission on this bucket."
      : "Deleted objects are not shown.";
  return `${first} The rest of this folder is unaffected.`;
}
