import { describe, expect, it } from "vitest";
import {
  accountLabel,
  accountLabelById,
  escapeControlChars,
  escapeControlCharsExceptBreaks,
  formatBytes,
  formatBytesOf,
  formatCount,
  formatDateTime,
  formatDuration,
  formatShortDateTime,
  formatExpiry,
  formatRate,
  hasControlChars,
  isPast,
  nameUnderPrefix,
  parentPrefix,
  prefixSegments,
  presignExpiryChoices,
  toPercent,
  truncateMiddle,
} from "../src/format";

const hex = (cp: number) => "\\u" + cp.toString(16).toUpperCase().padStart(4, "0");
const range = (a: number, b: number) => Array.from({ length: b - a + 1 }, (_, i) => a + i);
const escapeSet = [
  ...range(0x00, 0x1f), ...range(0x7f, 0x9f), 0xad, 0x61c, 0x180e, ...range(0x200b, 0x200f), 0x2028, 0x2029,
  ...range(0x202a, 0x202e), ...range(0x2060, 0x2064), ...range(0x2066, 0x2069), 0xfeff, ...range(0xfff9, 0xfffb),
];

describe("escapes", () => {
  it("escapes every character of the display set and nothing next to it", () => {
    for (const cp of escapeSet) expect(escapeControlChars(`a${String.fromCharCode(cp)}b`)).toBe(`a${hex(cp)}b`);
    const neighbours = [0x20, 0x7e, 0xa0, 0xac, 0xae, 0x61b, 0x61d, 0x180d, 0x180f, 0x200a, 0x2010, 0x2027, 0x202f,
      0x205f, 0x2065, 0x206a, 0xfefe, 0xff00, 0xfff8, 0xfffc, 0xe9];
    for (const cp of neighbours) {
      const s = String.fromCharCode(cp);
      expect(escapeControlChars(s)).toBe(s);
      expect(hasControlChars(s)).toBe(false);
    }
  });

  it.each([
    ["right-to-left override", "evil\u202Etxt.exe", "evil\\u202Etxt.exe"],
    ["bell", "\u0007", "\\u0007"],
    ["tab", "a\tb", "a\\u0009b"],
    ["astral characters pass", "📁 x", "📁 x"],
  ])("%s", (_n, input, output) => {
    expect(escapeControlChars(input)).toBe(output);
  });

  it("keeps tabs and line feeds only in the multi-line form; carriage return stays escaped", () => {
    expect(escapeControlCharsExceptBreaks("a\tb\nc\rd\u202E")).toBe("a\tb\nc\\u000Dd\\u202E");
    expect(escapeControlChars("a\tb\nc")).toBe("a\\u0009b\\u000Ac");
  });

  it("hasControlChars gives the same answer on repeated calls", () => {
    for (let i = 0; i < 3; i++) {
      expect(hasControlChars("x\u200By")).toBe(true);
      expect(hasControlChars("\u200B")).toBe(true);
      expect(hasControlChars("plain")).toBe(false);
    }
  });
});

describe("truncateMiddle", () => {
  const plain = (n: number) => Array.from({ length: n }, (_, i) => String.fromCharCode(97 + (i % 26))).join("");

  it("keeps 150 + … + 149 of a 301-character text and leaves 300 alone", () => {
    const t = plain(301);
    const r = truncateMiddle(t);
    expect(r).toHaveLength(300);
    expect(r).toBe(t.slice(0, 150) + "…" + t.slice(-149));
    expect(truncateMiddle(plain(300))).toBe(plain(300));
  });

  it.each([
    [24, 30, 12, 11],
    [2, 5, 1, 0],
    [3, 5, 1, 1],
  ])("limit %i on %i characters keeps %i + … + %i", (limit, len, head, tail) => {
    const t = plain(len);
    expect(truncateMiddle(t, limit)).toBe(t.slice(0, head) + "…" + (tail ? t.slice(-tail) : ""));
  });

  it("gives … alone for a limit of 1", () => {
    expect(truncateMiddle("abcdef", 1)).toBe("…");
  });

  it("escapes first and cuts the escaped text", () => {
    const key = "\u0001".repeat(200);
    const r = truncateMiddle(key, 120);
    expect(r).toHaveLength(120);
    expect(r.split("…")).toHaveLength(2);
    expect(r.startsWith("\\u0001\\u0001")).toBe(true);
    expect(r).not.toMatch(/[\u0000-\u001F]/);
    expect(truncateMiddle("a\tb")).toBe("a\\u0009b");
  });
});

describe("key helpers", () => {
  it.each([
    ["photos/2024/", "photos/", "2024"],
    ["a/b.txt", "a/", "b.txt"],
    ["other/x", "a/", "other/x"],
    ["top.txt", "", "top.txt"],
    ["dir/", "", "dir"],
  ])("nameUnderPrefix(%j, %j) = %j", (key, parent, out) => {
    expect(nameUnderPrefix(key, parent)).toBe(out);
  });

  it.each([
    ["", null],
    ["a/b/c/", "a/b/"],
    ["a/", ""],
    ["a/b", "a/"],
    ["a", ""],
  ])("parentPrefix(%j) = %j", (prefix, out) => {
    expect(parentPrefix(prefix)).toBe(out);
  });

  it.each([
    ["a//b/", [{ name: "a", prefix: "a/" }, { name: "b", prefix: "a//b/" }]],
    ["", []],
    ["a/b", [{ name: "a", prefix: "a/" }, { name: "b", prefix: "a/b" }]],
    ["/x/", [{ name: "x", prefix: "/x/" }]],
  ])("prefixSegments(%j)", (prefix, out) => {
    expect(prefixSegments(prefix)).toEqual(out);
  });
});

describe("accountLabel", () => {
  const base = { accountContextId: "acct-1", displayName: "Work", accountId: "123456789012", region: "eu-west-1" };

  it.each([
    [base, "Work (123456789012) · eu-west-1"],
    [{ ...base, accountId: null, region: null }, "Work · no default region"],
    [{ ...base, displayName: "x".repeat(61) }, `${"x".repeat(30)}…${"x".repeat(29)} (123456789012) · eu-west-1`],
    [{ ...base, displayName: "A\u202Eb" }, "A\\u202Eb (123456789012) · eu-west-1"],
  ])("%#", (account, label) => {
    expect(accountLabel(account)).toBe(label);
  });

  it("finds by id, or gives null", () => {
    expect(accountLabelById([base], "acct-1")).toBe("Work (123456789012) · eu-west-1");
    expect(accountLabelById([base], "acct-2")).toBeNull();
    expect(accountLabelById([base], null)).toBeNull();
  });
});

describe("sizes and rates", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1.0 kB"],
    [1500, "1.5 kB"],
    [9_999, "10.0 kB"],
    [10_000, "10 kB"],
    [999_999, "1000 kB"],
    [12_000_000, "12 MB"],
    [1.5e18, "1500 PB"],
    [-1, "—"],
    [Number.NaN, "—"],
    [Number.POSITIVE_INFINITY, "—"],
  ])("formatBytes(%s) = %s", (n, out) => {
    expect(formatBytes(n)).toBe(out);
  });

  it("formatBytesOf and formatRate", () => {
    expect(formatBytesOf(1500, 3_000_000)).toBe("1.5 kB of 3.0 MB");
    expect(formatBytesOf(1500, null)).toBe("1.5 kB");
    expect(formatRate(2000)).toBe("2.0 kB/s");
    expect(formatRate(0)).toBe("—");
    expect(formatRate(-5)).toBe("—");
    expect(formatRate(Number.NaN)).toBe("—");
  });

  it.each([
    [null, null],
    [Number.NaN, null],
    [-0.5, 0],
    [0.004, 0],
    [0.505, 51],
    [1.7, 100],
  ])("toPercent(%s) = %s", (f, out) => {
    expect(toPercent(f)).toBe(out);
  });

  it("formatCount pluralises all but exactly one and groups digits", () => {
    expect(formatCount(1)).toBe("1 item");
    expect(formatCount(0)).toBe("0 items");
    expect(formatCount(1234, "object")).toBe(`${(1234).toLocaleString()} objects`);
  });
});

describe("times", () => {
  it.each([
    [null, "—"],
    [-1, "—"],
    [Number.NaN, "—"],
    [0, "1s"],
    [0.2, "1s"],
    [59.4, "59s"],
    [59.6, "1m 0s"],
    [125, "2m 5s"],
    [3600, "1h 0m"],
    [86_399, "23h 59m"],
    [90_000, "1d 1h"],
  ])("formatDuration(%s) = %s", (s, out) => {
    expect(formatDuration(s)).toBe(out);
  });

  const now = 1_700_000_000_000;
  it.each([
    [null, null],
    [now, "expired"],
    [now - 1, "expired"],
    [now + 59_000, "expires in <1 min"],
    [now + 60_000, "expires in 1 min"],
    [now + 59 * 60_000 + 59_000, "expires in 59 min"],
    [now + 3_600_000, "expires in 1 h"],
    [now + 25 * 3_600_000, "expires in 1 d"],
  ])("formatExpiry(%s)", (t, out) => {
    expect(formatExpiry(t, now)).toBe(out);
  });

  it("isPast is true only for a given time not later than now", () => {
    expect(isPast(now, now)).toBe(true);
    expect(isPast(now + 1, now)).toBe(false);
    expect(isPast(null, now)).toBe(false);
  });

  it("formatDateTime shows the year and minutes, not seconds", () => {
    expect(formatDateTime(null)).toBe("—");
    expect(formatDateTime(Number.NaN)).toBe("—");
    const text = formatDateTime(Date.UTC(2024, 4, 7, 12, 34, 56));
    expect(text).toContain("2024");
    expect(text).not.toContain("56");
  });

  it.each([
    ["this year: the day and the time, no year", new Date(2026, 4, 7, 12, 34).getTime(), ["34"], ["2026"]],
    ["an earlier year: the day and the year, no time", new Date(2024, 4, 7, 12, 34).getTime(), ["2024"], ["34"]],
  ])("formatShortDateTime, %s", (_what, ms, has, hasNot) => {
    const now = new Date(2026, 11, 16, 9, 0).getTime();
    const text = formatShortDateTime(ms, now);
    for (const part of has) expect(text).toContain(part);
    for (const part of hasNot) expect(text).not.toContain(part);
    expect(text.length).toBeLessThan(formatDateTime(ms).length);
    expect(formatShortDateTime(null, now)).toBe("\u2014");
  });

  it("offers the link lifetimes in order", () => {
    expect(presignExpiryChoices.map((c) => [c.seconds, c.label])).toEqual([
      [900, "15 minutes"],
      [3600, "1 hour"],
      [43200, "12 hours"],
      [86400, "1 day"],
      [604800, "7 days"],
    ]);
  });
});
