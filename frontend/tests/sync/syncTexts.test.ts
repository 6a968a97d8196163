import { describe, expect, it } from "vitest";
import { isProblemEntry, syncLogAriaLabel, syncLogDetail, syncLogKindLabel } from "../../src/sync/syncLogTexts";
import {
  intervalError,
  intervalMinutes,
  intervalText,
  parseIntervalMinutes,
  syncJobAriaLabel,
  syncLocationText,
  syncRunNote,
  syncStatusText,
} from "../../src/sync/syncTexts";
import { entry, job, status } from "./fixtures";

describe("sync interval texts", () => {
  it.each([
    ["5", { secs: 300 }],
    ["  1440 ", { secs: 86400 }],
    ["1", { secs: 60 }],
    ["0", { error: intervalError }],
    ["1441", { error: intervalError }],
    ["1.5", { error: intervalError }],
    ["-3", { error: intervalError }],
    ["", { error: intervalError }],
    ["abc", { error: intervalError }],
    ["1e3", { error: intervalError }],
    ["99999999999999999999", { error: intervalError }],
  ])("parses %j as %j", (text, answer) => {
    expect(parseIntervalMinutes(text)).toEqual(answer);
  });

  it.each([
    [0, 1, "Every 1 minute"],
    [60, 1, "Every 1 minute"],
    [90, 2, "Every 2 minutes"],
    [3600, 60, "Every 1 hour"],
    [5400, 90, "Every 1 hour 30 minutes"],
    [7260, 121, "Every 2 hours 1 minute"],
    [86400, 1440, "Every 24 hours"],
  ])("reads %i seconds as %i minutes, %j", (secs, minutes, text) => {
    expect(intervalMinutes(secs)).toBe(minutes);
    expect(intervalText(secs)).toBe(text);
  });
});

describe("sync job texts", () => {
  it.each([
    [status("j", { state: "Waiting", waitingReason: "FolderUnavailable" }), "Waiting \u2014 folder unavailable"],
    [status("j", { state: "Waiting", waitingReason: null }), "Waiting"],
    [status("j", { state: "Transferring" }), "Transferring"],
    [status("j", { state: "Later\u202Estate" as "Idle" }), "Later\\u202Estate"],
  ])("writes the status %#", (s, text) => {
    expect(syncStatusText(s)).toBe(text);
  });

  it("labels a job by its account, ends, direction, interval and status, with long names cut", () => {
    const long = "b".repeat(100);
    const j = job("j", { bucket: long, prefix: "reports/", direction: "TwoWay", intervalSecs: 5400, folderPath: "/home/me/Photos" });
    const location = syncLocationText(long, "reports/");
    expect(location.length).toBe(80 + "/reports/".length);
    expect(syncJobAriaLabel(j, "Work")).toBe(`Work \u00B7 /home/me/Photos \u2194 ${location} \u2014 Two-way, every 1 hour 30 minutes, Idle`);
  });

  it.each([
    [true, true, "Enabled jobs keep running while the window is closed. Quit Quorvane from its system tray icon to stop them."],
    [false, true, "Jobs run only while Quorvane is open. Turn on \u201CKeep running in the system tray\u201D in Settings to keep them running."],
    [true, false, "Jobs run only while Quorvane is open."],
    [false, false, "Jobs run only while Quorvane is open."],
    [undefined, true, null],
    [true, undefined, null],
  ])("notes when jobs run: keep running %j, tray %j", (keep, tray, note) => {
    expect(syncRunNote(keep, tray, "system tray")).toBe(note);
  });
});

describe("sync log texts", () => {
  const now = 1_800_000_000_000;
  it.each([
    [entry(1, { kind: "Retrying", path: "a.txt", attempt: null, nextRetryAt: null }), "a.txt"],
    [entry(1, { kind: "Retrying", path: "a.txt", nextRetryAt: now }), "a.txt \u2014 trying again now"],
    [entry(1, { kind: "Retrying", path: "a.txt", attempt: 3, nextRetryAt: now - 1 }), "a.txt \u2014 attempt 3, trying again now"],
    [entry(1, { kind: "Conflict", path: "a.txt", conflictPath: "a (conflict).txt" }), "a.txt \u2014 both copies kept, the second as a (conflict).txt"],
    [entry(1, { kind: "Conflict", path: "a.txt", conflictPath: null }), "a.txt"],
    [entry(1, { kind: "Uploaded", path: "a.txt", bytes: 2500 }), "a.txt \u00B7 2.5 kB"],
    [entry(1, { kind: "Downloaded", path: null, bytes: null }), ""],
    [entry(1, { kind: "CycleFinished", path: null, counts: null }), ""],
    [
      entry(1, { kind: "CycleFinished", path: null, counts: { uploaded: 1200, downloaded: 0, conflicts: 1, skipped: 2, failed: 3, bytes: 2500 } }),
      "1200 uploaded, 0 downloaded, 1 conflicts, 2 skipped, 3 failed \u00B7 2.5 kB",
    ],
    [entry(1, { kind: "Skipped", path: "evil\u202Egpj.exe" }), "evil\\u202Egpj.exe"],
  ])("details entry %#", (e, text) => {
    expect(syncLogDetail(e, now)).toBe(text);
  });

  it("labels an entry with its kind and adds the detail only when there is one", () => {
    expect(syncLogAriaLabel(entry(1, { kind: "CycleStarted", path: null }), now)).toMatch(/ \u2014 Cycle started$/);
    expect(syncLogAriaLabel(entry(1, { kind: "Skipped", path: "x" }), now)).toMatch(/ \u2014 Skipped: x$/);
  });

  it.each([
    ["CycleFailed", "Info", "Cycle failed", true],
    ["Skipped", "Info", "Skipped", true],
    ["Retrying", "Warn", "Retrying", true],
    ["DeletedLocally", "Warn", "Missing locally", false],
    ["CycleFinished", "Info", "Cycle finished", false],
    ["Renamed\u200Bby", "Warn", "Renamed\\u200Bby", true],
    ["Archived", "Error", "Archived", true],
    ["Archived", "Info", "Archived", false],
    ["toString", "Info", "toString", false],
  ] as const)("takes kind %j at %s as %j, a problem: %j", (kind, level, label, problem) => {
    expect(syncLogKindLabel(kind)).toBe(label);
    expect(isProblemEntry({ kind, level })).toBe(problem);
  });
});
