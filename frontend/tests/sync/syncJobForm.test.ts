import { describe, expect, it } from "vitest";
import { formSubmission, initialFormValues, normalisePrefix, refusalField, repoints, type SyncJobFormValues } from "../../src/sync/syncJobForm";
import { intervalError } from "../../src/sync/syncTexts";
import { job } from "./fixtures";

const picked = { grantId: "g-1", path: "/home/me/bar" };
const filled = (patch: Partial<SyncJobFormValues> = {}): SyncJobFormValues => ({
  ...initialFormValues(null, "acc-1"),
  bucket: " photos ",
  prefix: "bar",
  folder: picked,
  ...patch,
});

describe("sync job form", () => {
  it.each([
    ["", ""],
    ["bar", "bar/"],
    ["//bar/", "bar/"],
    ["/", ""],
    ["a/b", "a/b/"],
  ])("normalises the prefix %j to %j", (typed, sent) => {
    expect(normalisePrefix(typed)).toBe(sent);
  });

  it("creates with every field, the prefix normalised and the folder as its grant", () => {
    expect(formSubmission(null, filled({ direction: "TwoWay", interval: "15", enabled: false }))).toEqual({
      create: { accountContextId: "acc-1", bucket: "photos", prefix: "bar/", folder: "g-1", direction: "TwoWay", intervalSecs: 900, enabled: false },
    });
  });

  it.each([
    ["no bucket", filled({ bucket: "  " }), { bucket: "A bucket name is required." }],
    ["no folder and a bad interval", filled({ folder: null, interval: "0" }), { folder: "Choose the folder on this computer to keep in step.", intervalSecs: intervalError }],
    ["no account", filled({ accountContextId: null }), { bucket: "Add an account before making a sync job." }],
  ])("refuses a form with %s before sending", (_name, values, errors) => {
    expect(formSubmission(null, values)).toEqual({ errors });
  });

  const ninety = job("j1", { intervalSecs: 90, prefix: "reports/", bucket: "b" });
  it.each([
    ["nothing changed", {}, { jobId: "j1" }],
    ["only the switch", { enabled: false }, { jobId: "j1", enabled: false }],
    ["the minutes", { interval: "3" }, { jobId: "j1", intervalSecs: 180 }],
    ["the minutes typed as shown", { interval: " 2 " }, { jobId: "j1" }],
    ["the prefix typed without its slash", { prefix: "reports" }, { jobId: "j1" }],
    ["a new folder and direction", { folder: picked, direction: "Download" as const }, { jobId: "j1", folder: "g-1", direction: "Download" }],
    ["bucket and prefix", { bucket: " c ", prefix: "/x" }, { jobId: "j1", bucket: "c", prefix: "x/" }],
  ])("edits a 90-second job with %s, sending only that", (_name, patch, update) => {
    expect(formSubmission(ninety, { ...initialFormValues(ninety, null), ...patch })).toEqual({ update });
  });

  it.each([
    [{}, false],
    [{ prefix: "reports" }, false],
    [{ prefix: "reports/2026" }, true],
    [{ bucket: "c" }, true],
    [{ folder: picked }, true],
    [{ interval: "9", direction: "TwoWay" as const }, false],
  ])("warns of repointing for %j: %j", (patch, warned) => {
    expect(repoints(ninety, { ...initialFormValues(ninety, null), ...patch })).toBe(warned);
  });

  it.each([
    [{ kind: "InvalidInput", field: "intervalSecs", message: "Too short" }, { field: "intervalSecs", text: "Too short" }],
    [{ kind: "InvalidInput", field: "folder", message: "Covered\u202E" }, { field: "folder", text: "Covered\\u202E" }],
    [{ kind: "InvalidInput", field: "jobs", message: "At most 50" }, null],
    [{ kind: "Internal", field: "bucket", message: "x" }, null],
  ])("puts the refusal %j on its field", (error, placed) => {
    expect(refusalField(error)).toEqual(placed);
  });
});
