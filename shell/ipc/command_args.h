// Taking a command's arguments out of its invocation, with the shell's exact refusal texts.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "shell/ipc/invocation.h"

namespace qv::ipc {

// The raw "request" value; the refusal is the plain text the call is rejected with.
std::expected<json::Value, std::string> take_request_value(const Invocation& call);

// "invalid args `request` for command `<name>`: <decoder message>".
std::string invalid_request_text(std::string_view command, std::string_view decoder_message);

// The channel named by "onEvent".
std::expected<std::shared_ptr<Channel>, std::string> take_channel(const Invocation& call);

}  // namespace qv::ipc
