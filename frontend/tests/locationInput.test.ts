import { describe, expect, it } from "vitest";
import {
  bucketNameError,
  checkLocationFields,
  locationFieldFromError,
  locationFullLabel,
  locationShortLabel,
  looksLikeS3Address,
  normalizePrefix,
  parseLocationInput,
} from "../src/accounts/locationInput";

describe("location fields", () => {
  it.each([
    ["s3://my-bucket/reports/2026", { bucket: "my-bucket", prefix: "reports/2026/" }],
    ["S3://my-bucket", { bucket: "my-bucket", prefix: "" }],
    ["arn:aws:s3:::my-bucket/logs", { bucket: "my-bucket", prefix: "logs/" }],
    ["  my-bucket/logs  ", { bucket: "my-bucket", prefix: "logs/" }],
    ["my-bucket", null],
    ["   ", null],
  ])("parseLocationInput(%j)", (text, expected) => expect(parseLocationInput(text)).toEqual(expected));

  it.each([
    ["s3://b", true],
    [" ARN:aws:s3:::b ", true],
    ["arn:aws:iam::1:role/x", false],
    ["b/c", false],
  ])("looksLikeS3Address(%j) is %s", (text, expected) => expect(looksLikeS3Address(text)).toBe(expected));

  it.each([
    ["/reports", "reports/"],
    ["", ""],
    ["//", ""],
    ["a/b/", "a/b/"],
    [" a", " a/"],
  ])("normalizePrefix(%j) is %j", (text, expected) => expect(normalizePrefix(text)).toBe(expected));

  it.each<[string, boolean, string | null]>([
    ["", true, "Enter the name of a bucket."],
    ["x".repeat(256), false, "A bucket name must be at most 255 characters."],
    ["my bucket", false, "A bucket name may only contain letters, digits, '.', '-' and '_'."],
    ["a..b", false, "That is not a valid bucket name."],
    ["a..b", true, "That is not a valid bucket name."],
    ["...", false, "That is not a valid bucket name."],
    ["My_Bucket", false, null],
    ["My_Bucket", true, "An S3 bucket name may only contain lowercase letters, digits, '.' and '-'."],
    ["ab", true, "An S3 bucket name is 3 to 63 characters long."],
    ["-abc", true, "An S3 bucket name must start and end with a letter or a digit."],
    ["ab.-c", true, "An S3 bucket name must not contain '..', '.-' or '-.'."],
    ["192.168.1.1", true, "An S3 bucket name must not look like an IP address."],
    ["192.168.1.256", true, null],
    [" photos ", true, null],
  ])("bucketNameError(%j, aws naming %s)", (name, aws, expected) => expect(bucketNameError(name, aws)).toBe(expected));

  it.each([
    [{ bucket: "photos", prefix: "a\u0007/", region: "" }, { prefix: "A prefix must not contain control characters." }],
    [{ bucket: "photos", prefix: "é".repeat(513), region: "" }, { prefix: "A prefix must be at most 1024 bytes when UTF-8 encoded." }],
    [{ bucket: "photos", prefix: "", region: "EU-west-1" }, { region: "That is not a valid AWS region name." }],
    [{ bucket: "photos", prefix: "", region: "eu-west-1-" }, { region: "That is not a valid AWS region name." }],
    [{ bucket: "photos", prefix: "", region: " eu-west-1 " }, {}],
  ])("checkLocationFields(%j)", (fields, expected) => expect(checkLocationFields(fields, true)).toEqual(expected));

  it.each([
    [{ kind: "InvalidInput", field: "locations[3].region", message: "m" }, { index: 3, field: "region" }],
    [{ kind: "InvalidInput", field: "locations[3].owner", message: "m" }, null],
    [{ kind: "InvalidInput", field: "locations", message: "m" }, null],
    [{ kind: "AccessDenied", field: "locations[0].bucket", message: "m" }, null],
  ])("locationFieldFromError(%j)", (error, expected) => expect(locationFieldFromError(error)).toEqual(expected));

  it("labels a location in full and shortly, escaped", () => {
    expect(locationFullLabel({ bucket: "b", prefix: "" })).toBe("b");
    expect(locationFullLabel({ bucket: "b", prefix: "a/c/" })).toBe("b/a/c");
    expect(locationShortLabel({ bucket: "b\u202E", prefix: "p".repeat(60) + "/" })).toBe(`b\\u202E/${"p".repeat(24)}…${"p".repeat(23)}`);
  });
});
