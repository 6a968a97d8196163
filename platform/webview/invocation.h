#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/webview/channel.h"
#include "platform/webview/responder.h"

namespace qv::webview {

// The argument body: a JSON object, or raw bytes when the page sent a binary payload.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// A member given twice inside one argument of the body ("request", "onEvent"): the command
// refuses the call when it takes that argument. `message` names the member within it.
struct ArgumentFault {
  std::string key;
  std::string message;
};

// One admitted page call, handed to the command's handler, which owns it from then on.
struct Invocation {
  std::string command;
  std::string window_label;
  std::string origin;
  Payload body;
  Responder responder;

  // The channel named by a "__CHANNEL__:<id>" reference, bound to the calling page.
  std::optional<Channel> channel(std::string_view reference) const;

  // Set by the router.
  std::string page_id;
  std::shared_ptr<const PageLife> page;
  std::shared_ptr<ChannelSink> channel_sink;
  std::optional<ArgumentFault> argument_fault;
};

// Called on the main thread; must return at once (start the work elsewhere).
using CommandHandler = std::function<void(Invocation)>;

// The commands the shell registers, matched by exact name.
class CommandTable {
 public:
  void add(std::string name, CommandHandler handler);
  const CommandHandler* find(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, CommandHandler>> entries_;
};

}  // namespace qv::webview
