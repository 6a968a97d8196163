import { describe, expect, it } from "vitest";
import { buildAddRequest, canSubmit, emptyForm, formReducer, nextTab, type AddAccountForm, type SourceTab } from "../src/accounts/addAccountForm";

const form = (over: Partial<AddAccountForm> = {}): AddAccountForm => ({ ...emptyForm, ...over });
const secrets = { secretAccessKey: "s3cr3t", sessionToken: "tok", externalId: "ext" };

describe("the Add account form", () => {
  it.each([
    ["a tab change clears the secrets and the cleared flag", { type: "tabChanged" } as const, { ...secrets, accessKeyId: "AKIA", keysCleared: true }, { secretAccessKey: "", sessionToken: "", externalId: "", accessKeyId: "AKIA", keysCleared: false }],
    ["an answer clears the secrets and says so", { type: "answered" } as const, { ...secrets, region: "eu-west-1" }, { secretAccessKey: "", sessionToken: "", externalId: "", region: "eu-west-1", keysCleared: true }],
    ["the dialog going away clears the secrets", { type: "gone" } as const, secrets, { secretAccessKey: "", sessionToken: "", externalId: "" }],
    ["typing sets one field", { type: "set", field: "roleArn", value: "arn" } as const, {}, { roleArn: "arn" }],
    ["the path-style box", { type: "pathStyle", value: false } as const, {}, { forcePathStyle: false }],
  ])("%s", (_name, action, before, expected) => {
    expect(formReducer(form(before), action)).toMatchObject(expected);
  });

  it.each<[SourceTab, Partial<AddAccountForm>, boolean, boolean]>([
    ["Profile", {}, false, false],
    ["Profile", { profileName: "dev" }, false, true],
    ["Profile", { profileName: "dev" }, true, false],
    ["AccessKey", { accessKeyId: "AKIA", secretAccessKey: "s", region: "eu-west-1" }, false, true],
    ["AccessKey", { accessKeyId: "  ", secretAccessKey: "s", region: "eu-west-1" }, false, false],
    ["AccessKey", { accessKeyId: "AKIA", secretAccessKey: "", region: "eu-west-1" }, false, false],
    ["AccessKey", { accessKeyId: "AKIA", secretAccessKey: " ", region: "eu-west-1" }, false, true],
    ["AccessKey", { accessKeyId: "AKIA", secretAccessKey: "s", region: " " }, false, false],
    ["AccessKey", { accessKeyId: "minioadmin", secretAccessKey: "s", region: "us-east-1", endpointUrl: "https://minio.example:9000" }, false, true],
    ["AssumeRole", { sourceAccountContextId: "acct-1", roleArn: "arn:aws:iam::1:role/r" }, false, true],
    ["AssumeRole", { sourceAccountContextId: "", roleArn: "arn" }, false, false],
    ["AssumeRole", { sourceAccountContextId: "acct-1", roleArn: "  " }, false, false],
    ["Environment", {}, false, true],
    ["Environment", {}, true, false],
    ["Sso", { displayName: "x" }, false, false],
  ])("%s with %o (busy %s) may submit: %s", (tab, over, busy, expected) => {
    expect(canSubmit(tab, form(over), busy)).toBe(expected);
  });

  it.each<[string, SourceTab, Partial<AddAccountForm>, unknown]>([
    ["a profile named after itself", "Profile", { profileName: "dev", region: " ", endpointUrl: "" },
      { source: "Profile", displayName: "dev", profileName: "dev", region: null, endpoint: null }],
    ["a profile with a custom endpoint", "Profile", { displayName: " Mine ", profileName: "dev", region: " eu-west-1 ", endpointUrl: " https://s3.example.com ", forcePathStyle: false },
      { source: "Profile", displayName: "Mine", profileName: "dev", region: "eu-west-1", endpoint: { url: "https://s3.example.com", forcePathStyle: false } }],
    ["access keys: the secret as typed, an empty token as null", "AccessKey", { accessKeyId: " AKIA ", secretAccessKey: " s p ", region: " us-east-1 " },
      { source: "AccessKey", displayName: "Access key", credentials: { accessKeyId: "AKIA", secretAccessKey: " s p ", sessionToken: null }, region: "us-east-1", endpoint: null }],
    ["access keys with a session token as typed", "AccessKey", { accessKeyId: "AKIA", secretAccessKey: "s", sessionToken: " t ", region: "r" },
      { source: "AccessKey", displayName: "Access key", credentials: { accessKeyId: "AKIA", secretAccessKey: "s", sessionToken: " t " }, region: "r", endpoint: null }],
    ["an S3-compatible service's short key id, left to the core", "AccessKey", { accessKeyId: " S3RVER ", secretAccessKey: "S3RVER", region: "us-east-1", endpointUrl: " http://localhost:4568 ", forcePathStyle: true },
      { source: "AccessKey", displayName: "Access key", credentials: { accessKeyId: "S3RVER", secretAccessKey: "S3RVER", sessionToken: null }, region: "us-east-1", endpoint: { url: "http://localhost:4568", forcePathStyle: true } }],
    ["an assumed role named after its ARN", "AssumeRole", { sourceAccountContextId: "acct-1", roleArn: " arn:r ", externalId: " ", roleSessionName: "s", mfaSerial: " arn:mfa " },
      { source: "AssumeRole", displayName: "arn:r", sourceAccountContextId: "acct-1", roleArn: "arn:r", externalId: null, roleSessionName: "s", durationSeconds: null, mfaSerial: "arn:mfa", region: null }],
    ["the environment", "Environment", { region: "eu-central-1" }, { source: "Environment", displayName: "Environment", region: "eu-central-1" }],
    ["Identity Center sends nothing from the form", "Sso", { displayName: "x" }, null],
  ])("%s", (_name, tab, over, expected) => {
    expect(buildAddRequest(tab, form(over))).toEqual(expected);
  });

  it.each<[SourceTab, string, SourceTab | null]>([
    ["Profile", "ArrowRight", "AccessKey"],
    ["Environment", "ArrowRight", "Profile"],
    ["Profile", "ArrowLeft", "Environment"],
    ["AccessKey", "ArrowUp", "Profile"],
    ["AccessKey", "ArrowDown", "AssumeRole"],
    ["AssumeRole", "Home", "Profile"],
    ["AssumeRole", "End", "Environment"],
    ["AssumeRole", "Enter", null],
  ])("from %s, %s goes to %s", (from, keyName, to) => {
    expect(nextTab(from, keyName)).toBe(to);
  });
});
