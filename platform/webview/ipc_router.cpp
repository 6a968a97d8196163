/*
 * Turns one raw page message into a call of its command handler, or into a rejection on the
 * message's reply sink. The text is parsed once; command name, key, page id and body are then read
 * from that single JSON value. The Responder made for the call moves into the invocation, so
 * answering becomes the handler's duty once the checks have passed.
 */
#include "platform/webview/ipc_router.h"

#include <openssl/evp.h>

#include "base/json/strict_reader.h"

namespace qv::webview {
namespace {

// Padding decodes to zero bytes that EVP_DecodeBlock still counts, so they are cut off afterwards:
// "TQ==" is 4 characters, decodes to 3 bytes and leaves 1. Empty text is a valid empty result, not
// a failure.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (text.empty()) return out;
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  if (text.ends_with("=="))
    size -= 2;
  else if (text.ends_with('='))
    size -= 1;
  out.resize(size);
  return out;
}

// The pointer leads into the JSON value, so it holds only while that member is neither moved nor
// destroyed. A member of another type counts as absent.
const std::string* string_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A repeat inside an argument of the body is the command's to refuse when it takes that
// argument; a repeat elsewhere in the body is in nothing a command reads.
std::optional<ArgumentFault> argument_fault(const json::ReadError& repeated) {
  auto in_body = json::inside_member(repeated, "body");
  // With no fault to hand on, route_message refuses the whole message instead of passing the
  // repeat to the command.
  if (!in_body || in_body->path.empty()) return std::nullopt;
  for (std::string_view key : {"request", "onEvent"}) {
    if (auto inner = json::inside_member(*in_body, key)) return ArgumentFault{std::string(key), inner->describe()};
  }
  return ArgumentFault{"", in_body->describe()};
}

}  // namespace

void route_message(const IpcPolicy& policy, IncomingMessage message) {
  auto read = json::parse_noting_repeats(message.text, kMaxMessageBytes);
  std::optional<ArgumentFault> fault;
  if (read && read->repeated) fault = argument_fault(*read->repeated);
  const bool valid = read && read->value.is_object() && (!read->repeated || fault);
  const std::string* command = valid ? string_member(read->value, "cmd") : nullptr;
  if (command == nullptr) {
    Responder(std::string(), message.reply).reject(invalid_message_text());
    return;
  }
  nlohmann::json& parsed = read->value;
  Responder responder(*command, message.reply);
  // The key comes before the table, so a call with a wrong key gets the same refusal whether or
  // not its command exists.
  const std::string* key = string_member(parsed, "key");
  if (key == nullptr || !policy.key.matches(*key)) {
    responder.reject(invalid_key_text());
    return;
  }
  const CommandHandler* handler = policy.commands.find(*command);
  if (handler == nullptr) {
    responder.reject(not_found_text(*command));
    return;
  }
  if (auto admitted = check_call(policy.allow_list,
                                 CallSite{*command, message.window_label, message.from_main_webview, message.origin});
      !admitted) {
    responder.reject(admitted.error());
    return;
  }
  Payload body = nlohmann::json::object();
  // A string "bytes" wins over "body". A missing or null body leaves the empty object set above,
  // so handlers get {} rather than null.
  if (const std::string* bytes = string_member(parsed, "bytes")) {
    auto decoded = base64_decode(*bytes);
    if (!decoded) {
      responder.reject(invalid_message_text());
      return;
    }
    body = std::move(*decoded);
  } else if (auto it = parsed.find("body"); it != parsed.end() && !it->is_null()) {
    // Moves only the "body" member out; the command name and page id still point into the same
    // JSON value and are read below.
    body = std::move(*it);
  }
  const std::string* page_id = string_member(parsed, "page");
  Invocation invocation{*command,
                        std::move(message.window_label),
                        std::move(message.origin),
                        std::move(body),
                        std::move(responder),
                        page_id ? *page_id : std::string(),
                        std::move(message.page),
                        std::move(message.channels),
                        std::move(fault)};
  (*handler)(std::move(invocation));
}

}  // namespace qv::webview
