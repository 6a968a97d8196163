#include "platform/webview/ipc_router.h"

#include <openssl/evp.h>

namespace qv::webview {
namespace {

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  if (text.empty()) return out;
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  if (text.ends_with("==")) size -= 2;
  else if (text.ends_with('=')) size -= 1;
  out.resize(size);
  return out;
}

const std::string* string_member(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::string invalid_message_text() { return "IPC message refused: it is not a valid call"; }
std::string invalid_key_text() { return "IPC message refused: invalid invoke key"; }
std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

void route_message(const IpcPolicy& policy, IncomingMessage message) {
  auto parsed = nlohmann::json::parse(message.text, nullptr, false);
  const std::string* command = parsed.is_object() ? string_member(parsed, "cmd") : nullptr;
  if (command == nullptr) {
    Responder(std::string(), message.reply).reject(invalid_message_text());
    return;
  }
  Responder responder(*command, message.reply);
  const std::string* key = string_member(parsed, "key");
  if (key == nullptr || !policy.key.matches(*key)) {
    responder.reject(invalid_key_text());
    return;
  }
  if (auto admitted = check_call(policy.allow_list, CallSite{*command, message.window_label,
                                                             message.from_main_webview, message.origin});
      !admitted) {
    responder.reject(admitted.error());
    return;
  }
  const CommandHandler* handler = policy.commands.find(*command);
  if (handler == nullptr) {
    responder.reject(not_found_text(*command));
    return;
  }
  Payload body = nlohmann::json::object();
  if (const std::string* bytes = string_member(parsed, "bytes")) {
    auto decoded = base64_decode(*bytes);
    if (!decoded) {
      responder.reject(invalid_message_text());
      return;
    }
    body = std::move(*decoded);
  } else if (auto it = parsed.find("body"); it != parsed.end() && !it->is_null()) {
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
                        std::move(message.channels)};
  (*handler)(std::move(invocation));
}

}  // namespace qv::webview
