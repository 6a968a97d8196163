// One IPC call as the shell hands it to the dispatcher, and the handles it carries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/value.h"

namespace qv::ipc {

// Answers a call exactly once, with JSON text.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(std::string json) = 0;
  virtual void reject(std::string json) = 0;
};

// An ordered channel to the calling page. `send` never blocks; it fails once the page that
// registered the channel is gone.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool send(std::string json) = 0;
  // Tells the page that no further message comes.
  virtual void end() = 0;
};

using Bytes = std::vector<std::uint8_t>;

// A member given twice inside the argument `key`; taking that argument refuses the call with
// `message` as the decoder's message.
struct ArgumentFault {
  std::string key;
  std::string message;
};

struct Invocation {
  std::string command;
  // The argument object, or a raw byte payload.
  std::variant<json::Value, Bytes> body = json::Value::object();
  std::unique_ptr<Reply> reply;
  // Turns a channel reference ("__CHANNEL__:<id>") into the channel; null when it names none.
  std::function<std::shared_ptr<Channel>(std::string_view reference)> open_channel;
  std::optional<ArgumentFault> argument_fault;
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

}  // namespace qv::ipc
