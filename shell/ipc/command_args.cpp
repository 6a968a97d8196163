/*
 * Pulls a command's arguments out of the JSON body of its invocation, or builds the text the call
 * is refused with. Both takers go through one lookup, which settles bytes payloads, absent keys
 * and argument faults before either sees a value. The request is then copied out, while the
 * channel reference is checked for its prefix and handed to the invocation's opener.
 */
#include "shell/ipc/command_args.h"

namespace qv::ipc {
namespace {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(message);
}

// The pointer aims into the call's own body, so it holds only while that body is alive and
// unchanged.
std::expected<const json::Value*, std::string> lookup(const Invocation& call, std::string_view key) {
  if (std::holds_alternative<Bytes>(call.body)) {
    return std::unexpected("command " + call.command + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  }
  const json::Value& body = std::get<json::Value>(call.body);
  // A body that is not an object ends in the same "missing required key" text as an object without
  // the key.
  if (body.is_object()) {
    auto it = body.find(key);
    if (it != body.end()) {
      if (call.argument_fault && call.argument_fault->key == key) {
        return std::unexpected(invalid_args_text(key, call.command, call.argument_fault->message));
      }
      return &*it;
    }
  }
  return std::unexpected("command " + call.command + " missing required key " + std::string(key));
}

}  // namespace

std::expected<json::Value, std::string> take_request_value(const Invocation& call) {
  auto value = lookup(call, "request");
  if (!value) return std::unexpected(value.error());
  return **value;
}

std::string invalid_request_text(std::string_view command, std::string_view decoder_message) {
  return invalid_args_text("request", command, decoder_message);
}

std::expected<std::shared_ptr<Channel>, std::string> take_channel(const Invocation& call) {
  auto value = lookup(call, "onEvent");
  if (!value) return std::unexpected(value.error());
  const json::Value& v = **value;
  if (!v.is_string() || !v.get_ref<const std::string&>().starts_with(kChannelPrefix)) {
    return std::unexpected(invalid_args_text(
        "onEvent", call.command,
        "invalid channel reference " + v.dump() + ", expected a string starting with \"__CHANNEL__:\""));
  }
  // An unset opener and one that finds nothing lead to the same refusal.
  std::shared_ptr<Channel> channel = call.open_channel ? call.open_channel(v.get_ref<const std::string&>()) : nullptr;
  if (!channel) {
    return std::unexpected(invalid_args_text("onEvent", call.command, "no channel is registered under " + v.dump()));
  }
  return channel;
}

}  // namespace qv::ipc
