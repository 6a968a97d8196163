// Deletes: plans, execution with its event channel, cancel, and an object's versions.
#include <memory>

#include "core/service/service.h"
#include "core/service/service_delete.h"
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {
namespace {

using boost::asio::awaitable;

// Sends the channel's end mark once the last holder of the sink (the run, or the command when
// it failed) lets go of it.
class DeleteChannelEnd {
 public:
  // Needs a real channel: the destructor uses it without a null test. Copying is deleted so that
  // one guard stands for one end mark.
  explicit DeleteChannelEnd(std::shared_ptr<Channel> channel) : channel(std::move(channel)) {}
  DeleteChannelEnd(const DeleteChannelEnd&) = delete;
  DeleteChannelEnd& operator=(const DeleteChannelEnd&) = delete;
  ~DeleteChannelEnd() { channel->end(); }
  const std::shared_ptr<Channel> channel;
};

// The guard sits behind a shared_ptr, so every copy of the sink refers to the same one. As long as
// a run holds a copy the channel stays open, even after the command has answered.
del::DeleteEventSink delete_sink(std::shared_ptr<Channel> channel) {
  auto end = std::make_shared<DeleteChannelEnd>(std::move(channel));
  return [end](std::string json) { return end->channel->send(std::move(json)); };
}

// Lets the decoders, which take only a value, serve `decode_request`, which also passes a path.
// The result type is read off the decoder, so a new command names only its decoder.
template <class Decoder>
auto decode_delete(CommandCall& call, Decoder decoder) {
  using T = typename std::invoke_result_t<Decoder, const json::Value&>::value_type;
  return decode_request<T>(call, [&](const json::Value& v, const std::string&) { return decoder(v); });
}

// Planning is its own command and uses no channel; the plan is the whole reply.
awaitable<Outcome> run_objects_delete_plan(CommandCall& call) {
  auto request = decode_delete(call, del::decode_delete_plan_request);
  if (!request) co_return std::move(request.error());
  auto op = objects_delete_plan(*call.core, std::move(*request));
  auto plan = co_await std::move(op);
  if (!plan) co_return std::move(plan.error());
  co_return del::delete_plan_json(*plan);
}

awaitable<Outcome> run_objects_delete_execute(CommandCall& call) {
  auto request = decode_delete(call, del::decode_delete_execute_request);
  if (!request) co_return std::move(request.error());
  // Built after the decode, so a refused request never creates the guard. Should the core fail to
  // start the run, the end mark is sent when the last copy of the sink goes, and the error is
  // answered separately.
  auto op = objects_delete_execute(*call.core, std::move(*request), delete_sink(call.channel));
  auto started = co_await std::move(op);
  if (!started) co_return std::move(started.error());
  // This reply says that the run started, not how it ended; the run reports through the sink.
  co_return del::delete_started_json(*started);
}

awaitable<Outcome> run_objects_delete_cancel(CommandCall& call) {
  auto request = decode_delete(call, del::decode_cancel_delete_request);
  if (!request) co_return std::move(request.error());
  // The core's call gives no result to test, so null does not prove that a delete with this id was
  // running.
  objects_delete_cancel(*call.core, request->delete_id);
  co_return ok_null();
}

// A plain request and reply, with no channel: the versions come back together in one JSON text.
awaitable<Outcome> run_objects_list_versions(CommandCall& call) {
  auto request = decode_delete(call, del::decode_list_versions_request);
  if (!request) co_return std::move(request.error());
  auto op = objects_list_versions(*call.core, std::move(*request));
  auto versions = co_await std::move(op);
  if (!versions) co_return std::move(versions.error());
  co_return del::object_versions_json(*versions);
}

}  // namespace

void register_delete_commands(std::map<std::string, Handler, std::less<>>& table) {
  table["objects_delete_plan"] = run_objects_delete_plan;
  table["objects_delete_execute"] = run_objects_delete_execute;
  table["objects_delete_cancel"] = run_objects_delete_cancel;
  table["objects_list_versions"] = run_objects_list_versions;
}

}  // namespace qv::ipc
