// What a command's work receives and answers.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/decode.h"
#include "base/json/wipe_strings.h"
#include "core/errors/core_error.h"
#include "shell/ipc/invocation.h"

namespace qv {
class Core;
}

namespace qv::ipc {

// A refusal before the command's own work: answered as a plain JSON string.
struct Rejection {
  std::string text;
};

// The JSON text of the result, the command's failure, or a plain refusal.
using Outcome = std::variant<std::string, CoreError, Rejection>;

struct CommandCall {
  std::string_view name;
  std::shared_ptr<Core> core;
  json::Value request;               // null for commands without "request"
  std::shared_ptr<Channel> channel;  // null for commands without "onEvent"
};

using Handler = std::function<boost::asio::awaitable<Outcome>(CommandCall&)>;

// Decodes the call's request into a record, or the plain refusal the shell answers with.
template <class T, class Decoder>
std::expected<T, Rejection> decode_request(const CommandCall& call, Decoder&& decoder) {
  std::expected<T, json::ReadError> decoded = decoder(call.request, std::string());
  if (!decoded) {
    return std::unexpected(Rejection{"invalid args `request` for command `" + std::string(call.name) +
                                     "`: " + decoded.error().describe()});
  }
  return std::move(*decoded);
}

// As `decode_request`, for requests that carry secrets: the call's copy of the request is wiped
// once decoded, whether or not it could be.
template <class T, class Decoder>
std::expected<T, Rejection> decode_secret_request(CommandCall& call, Decoder&& decoder) {
  auto decoded = decode_request<T>(call, std::forward<Decoder>(decoder));
  json::wipe_strings(call.request);
  return decoded;
}

// "null" for a command with nothing to return.
inline Outcome ok_null() { return std::string("null"); }

}  // namespace qv::ipc
