/*
 * Builds the JavaScript texts that native runs in the page. Two of them are templates whose @NAME@
 * tokens are replaced by quoted string literals; the other two are short calls that hand a channel
 * envelope or a late answer to the page. Those calls go through the frozen global that the bridge
 * template defines, so they have an effect only in a document where it has installed itself. The
 * functions keep no state: call numbers, channel ids and page ids all come from the caller.
 */
#include "platform/webview/bridge_script.h"

#include <nlohmann/json.hpp>

namespace qv::webview {
namespace {

// The result carries its own quotes, so a template writes its token bare: a"b becomes "a\"b". The
// text must be valid UTF-8, because dump() throws on anything else with its default error handler.
std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// The search resumes behind the inserted value, so a value that contains the token is not expanded
// again and the loop ends. The token must not be empty, as an empty one matches at every position.
void replace_all(std::string& text, std::string_view token, const std::string& value) {
  for (auto pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + value.size())) {
    text.replace(pos, token.size(), value);
  }
}

// Page side of the bridge: invoke(command, args, invokeKey) and raw channel envelopes, which the
// front end puts back in order itself. Calls go out as one JSON text {key, cmd, page, body | bytes}
// and come back as the text {ok} or {err}: as the message's reply when native answers at once,
// else later through __answer, the reply then being only the call's number.
constexpr std::string_view kBridgeTemplate = R"JS((function () {
  'use strict';
  if (window.top !== window || location.origin !== @ORIGIN@ || @GLOBAL@ in window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[@HANDLER@];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const pageId = Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, '0')).join('');
  const channels = new Map();
  let nextChannelId = 1;
  const waiting = new Map();  // call number -> resolve, for answers still to come
  const early = new Map();    // call number -> answer text that came before its number

  function registerChannel(callback) {
    const id = nextChannelId++;
    channels.set(id, typeof callback === 'function' ? callback : () => {});
    return id;
  }

  function unregisterChannel(id) { channels.delete(id); }

  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  function invoke(cmd, args, invokeKey) {
    const call = { key: String(invokeKey), cmd: String(cmd), page: pageId };
    if (args instanceof ArrayBuffer) call.bytes = toBase64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) call.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else call.body = args === undefined ? {} : args;
    let text;
    try { text = JSON.stringify(call); } catch (e) { return Promise.reject(String(e)); }
    return post(text).then((reply) => typeof reply === 'number' ? answerOf(reply) : reply).then((reply) => {
      const answer = JSON.parse(reply);
      if ('ok' in answer) return answer.ok;
      throw answer.err;
    });
  }

  function answerOf(call) {
    if (early.has(call)) {
      const text = early.get(call);
      early.delete(call);
      return text;
    }
    return new Promise((resolve) => waiting.set(call, resolve));
  }

  function answer(call, text) {
    const resolve = waiting.get(call);
    if (!resolve) {
      early.set(call, text);
      return;
    }
    waiting.delete(call);
    resolve(text);
  }

  function deliver(id, page, envelope) {
    if (page !== pageId) return;
    const callback = channels.get(id);
    if (callback) callback(envelope);
  }

  Object.defineProperty(window, @GLOBAL@, {
    value: Object.freeze({ invokeKey: @KEY@, invoke, registerChannel, unregisterChannel, os: @OS@, __deliver: deliver, __answer: answer }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// The wrappers send to native first and then call the original console method. A failed send is
// swallowed, so logging does not throw into the page's code. Strings go as they are, other values
// as JSON, and those JSON cannot write, such as cyclic objects, through String(): console.log('n',
// {a: 1}) sends the text n {"a":1}.
constexpr std::string_view kConsoleTemplate = R"JS((function () {
  'use strict';
  if (window.top !== window || location.origin !== @ORIGIN@) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[@HANDLER@];
  if (!handler) return;
  const send = (level, parts) => {
    try { handler.postMessage(JSON.stringify({ level, text: parts.map((p) => typeof p === 'string' ? p : (() => { try { return JSON.stringify(p); } catch (e) { return String(p); } })()).join(' ') })); } catch (e) {}
  };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...parts) => { send(level, parts); original(...parts); };
  }
  window.addEventListener('error', (e) => send('error', ['uncaught: ' + e.message + ' at ' + e.filename + ':' + e.lineno]));
  window.addEventListener('unhandledrejection', (e) => send('error', ['unhandled rejection: ' + String(e.reason)]));
  document.addEventListener('securitypolicyviolation', (e) => send('csp', ['policy violation: ' + e.violatedDirective + ' blocked ' + e.blockedURI]));
})();
)JS";

}  // namespace

// Each pass also scans what earlier passes put in, so a value must not contain a token that is
// replaced after it.
std::string build_bridge_script(const BridgeScriptOptions& options) {
  std::string script(kBridgeTemplate);
  // The page compares this with location.origin for exact equality, so it has to be scheme, host
  // and port with no trailing slash; otherwise the script returns without defining the global.
  replace_all(script, "@ORIGIN@", js_string(options.origin));
  replace_all(script, "@GLOBAL@", js_string(kBridgeGlobal));
  replace_all(script, "@HANDLER@", js_string(kIpcHandlerName));
  replace_all(script, "@KEY@", js_string(options.invoke_key));
  replace_all(script, "@OS@", js_string(options.os));
  return script;
}

// The template has no check for an earlier install. Run twice in one document, it would wrap the
// wrappers and forward each message twice.
std::string build_console_forward_script(std::string_view origin) {
  std::string script(kConsoleTemplate);
  replace_all(script, "@ORIGIN@", js_string(origin));
  replace_all(script, "@HANDLER@", js_string(kConsoleHandlerName));
  return script;
}

// Channel 7 of page "ab" gives b.__deliver(7,"ab",{"index":0,"message":1}). The page compares the
// page id with its own and drops envelopes meant for a document that has since been replaced.
std::string channel_delivery_script(std::uint64_t channel_id, std::string_view page_id, std::string_view envelope) {
  std::string script = "(function(){const b=window[" + js_string(kBridgeGlobal) + "];if(b)b.__deliver(";
  script += std::to_string(channel_id) + "," + js_string(page_id) + ",";
  // Inserted unquoted, as a JavaScript expression, so the envelope must already be complete JSON
  // text, as Channel writes it.
  script += envelope;
  script += ");})();";
  return script;
}

// This may run before the page has seen the call's number as the message's reply; __answer then
// parks the text in its early map until invoke asks for it. Answer each number once, since a
// second text would stay in that map.
std::string reply_delivery_script(std::uint64_t call, std::string_view reply) {
  std::string script = "(function(){const b=window[" + js_string(kBridgeGlobal) + "];if(b)b.__answer(";
  // For call 5 and the reply {"ok":1} the arguments become 5,"{\"ok\":1}". Invalid UTF-8 in the
  // reply is replaced rather than thrown on, so the waiting promise still gets its answer.
  script += std::to_string(call) + ",";
  // A string the page parses as JSON, as it does a reply given at once.
  script += nlohmann::json(std::string(reply)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  script += ");})();";
  return script;
}

}  // namespace qv::webview
