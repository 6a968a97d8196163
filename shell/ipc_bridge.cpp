#include "shell/ipc_bridge.h"

#include <string>
#include <utility>

#include "shell/ipc/command_table.h"

namespace qv::shell {
namespace {

class ResponderReply final : public ipc::Reply {
 public:
  explicit ResponderReply(webview::Responder responder) : responder_(std::move(responder)) {}
  // The dispatcher's text goes out as written: member order is part of some replies.
  void resolve(std::string json) override { responder_.resolve_json_text(json); }
  void reject(std::string json) override { responder_.reject_json_text(json); }

 private:
  webview::Responder responder_;
};

class PageChannel final : public ipc::Channel {
 public:
  explicit PageChannel(webview::Channel channel) : channel_(std::move(channel)) {}
  bool send(std::string json) override { return channel_.send_json_text(json).has_value(); }
  void end() override { (void)channel_.end(); }

 private:
  webview::Channel channel_;
};

}  // namespace

ipc::Invocation to_ipc_invocation(webview::Invocation call) {
  ipc::Invocation out;
  out.command = call.command;
  if (auto* object = std::get_if<nlohmann::json>(&call.body)) {
    out.body = std::move(*object);
  } else {
    out.body = std::move(std::get<std::vector<std::uint8_t>>(call.body));
  }
  if (call.argument_fault)
    out.argument_fault = ipc::ArgumentFault{call.argument_fault->key, call.argument_fault->message};
  // The channel lookup needs the call's page binding, so the call itself stays alive with it.
  auto source = std::make_shared<webview::Invocation>(std::move(call));
  out.reply = std::make_unique<ResponderReply>(std::move(source->responder));
  out.open_channel = [source](std::string_view reference) -> std::shared_ptr<ipc::Channel> {
    auto channel = source->channel(reference);
    if (!channel) return nullptr;
    return std::make_shared<PageChannel>(std::move(*channel));
  };
  return out;
}

webview::CommandTable ipc_command_table(std::shared_ptr<ipc::Dispatcher> dispatcher) {
  webview::CommandTable table;
  for (const auto& spec : ipc::kCommands) {
    table.add(std::string(spec.name), [dispatcher](webview::Invocation call) {
      // Every listed name is a command; a dropped reply still rejects the call.
      (void)dispatcher->ipc_invoke_dispatch(to_ipc_invocation(std::move(call)));
    });
  }
  return table;
}

}  // namespace qv::shell
