import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { ErrorNotice, type ErrorNoticeProps } from "../src/errors/ErrorNotice";

const html = (props: ErrorNoticeProps) => renderToStaticMarkup(<ErrorNotice {...props} />);
const buttons = (markup: string) => [...markup.matchAll(/<button[^>]*>([^<]*)<\/button>/g)].map((m) => m[1]);
const noop = () => {};

describe("ErrorNotice", () => {
  it("renders the blocks in order with the severity class and role alert", () => {
    const markup = html({ error: { kind: "Network", message: "timed out" }, onRetry: noop });
    expect(markup).toMatch(
      /^<div class="notice notice--error" role="alert"><h3 class="notice__title">Cannot reach AWS<\/h3><p class="notice__body">.*<\/p><div class="notice__actions"><button type="button" class="btn">Try again<\/button><\/div><p class="notice__message">timed out<\/p><\/div>$/,
    );
  });

  it.each<[string, ErrorNoticeProps, string[]]>([
    ["retry without onRetry has no actions", { error: { kind: "Network", message: "" } }, []],
    ["retry ignores onRecover", { error: { kind: "Network", message: "" }, onRecover: noop }, []],
    ["refreshAccounts uses onRefreshAccounts", { error: { kind: "NoSuchBucket", bucket: "b", message: "" }, onRefreshAccounts: noop }, ["Refresh accounts"]],
    ["refreshAccounts falls back to onRecover", { error: { kind: "NoSuchBucket", bucket: "b", message: "" }, onRecover: noop }, ["Refresh accounts"]],
    ["connect needs onRecover", { error: { kind: "ExpiredToken", message: "" }, accountStatus: "Disconnected", onRetry: noop }, []],
    ["connect with onRecover", { error: { kind: "ExpiredToken", message: "" }, accountStatus: "Disconnected", onRecover: noop }, ["Connect"]],
    ["none has no button", { error: { kind: "Cancelled", message: "" }, onRetry: noop, onRecover: noop }, []],
    ["dismiss replaces the recovery button, even for retry", { error: { kind: "Network", message: "" }, onRetry: noop, onDismiss: noop }, ["Dismiss"]],
  ])("%s", (_n, props, expected) => {
    const markup = html(props);
    expect(buttons(markup)).toEqual(expected);
    if (expected.length === 0) expect(markup).not.toContain("notice__actions");
  });

  it("labels the dismiss button and styles it quietly", () => {
    const markup = html({ error: { kind: "Network", message: "" }, onDismiss: noop });
    expect(markup).toContain('<button type="button" class="btn btn--quiet" aria-label="Dismiss the error message">Dismiss</button>');
  });

  it("passes only the given context: null last connection means never connected", () => {
    const base = { error: { kind: "ExpiredToken", message: "" }, accountStatus: "Disconnected" };
    expect(html({ ...base, accountLastConnectedAt: null })).toContain("Not connected yet");
    expect(html(base)).toContain(">Not connected<");
  });

  it("shows no message paragraph for an empty message and escapes a hostile one", () => {
    expect(html({ error: { kind: "Internal", message: "" } })).not.toContain("notice__message");
    expect(html({ error: { kind: "Internal", message: "a\u202Eb\u200Bc" } })).toContain(
      '<p class="notice__message">a\\u202Eb\\u200Bc</p>',
    );
  });
});
