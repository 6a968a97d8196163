// Buckets and objects: listing, versioning, details and presigned links.
#include <memory>

#include "base/json/stream_writer.h"
#include "core/browse/browse_requests.h"
#include "core/service/service.h"
#include "core/service/service_browse.h"
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {
namespace {

using boost::asio::awaitable;

// Sends the channel's end mark once the last holder of the sink (the listing task, or the
// command when it failed) lets go of it.
class ChannelEnd {
 public:
  // The channel must not be null, since the destructor calls it without a test. In the initializer
  // the inner name is the parameter and the outer one the member.
  explicit ChannelEnd(std::shared_ptr<Channel> channel) : channel(std::move(channel)) {}
  ChannelEnd(const ChannelEnd&) = delete;
  ChannelEnd& operator=(const ChannelEnd&) = delete;
  ~ChannelEnd() { channel->end(); }
  const std::shared_ptr<Channel> channel;
};

// Copies of the sink share one ChannelEnd, so copying or dropping a single copy ends nothing; the
// mark goes out when the last copy is destroyed. Each send's answer is passed back to whoever
// posts the event.
browse::EventSink event_sink(std::shared_ptr<Channel> channel) {
  auto end = std::make_shared<ChannelEnd>(std::move(channel));
  return [end](std::string json) { return end->channel->send(std::move(json)); };
}

// Adapts a decoder that takes only the value to the two-argument form `decode_request` calls,
// ignoring the path. The record type comes from the decoder's return type: one returning
// `std::expected<X, json::ReadError>` gives T = X.
template <class Decoder>
auto decode_with(CommandCall& call, Decoder decoder) {
  using T = typename std::invoke_result_t<Decoder, const json::Value&>::value_type;
  // Capturing by reference is enough because `decode_request` runs the decoder before it returns.
  return decode_request<T>(call, [&](const json::Value& v, const std::string&) { return decoder(v); });
}

std::string started_json(const browse::ListingStarted& started) {
  std::string out;
  json::StreamWriter(out).begin_object().member("listingId", started.listing_id).end_object();
  return out;
}

awaitable<Outcome> run_buckets_list(CommandCall& call) {
  auto request = decode_with(call, browse::decode_account_request);
  if (!request) co_return std::move(request.error());
  auto op = buckets_list(*call.core, std::move(request->account_context_id));
  auto rows = co_await std::move(op);
  if (!rows) co_return std::move(rows.error());
  co_return browse::bucket_summaries_json(*rows);
}

awaitable<Outcome> run_buckets_get_versioning(CommandCall& call) {
  auto request = decode_with(call, browse::decode_bucket_request);
  if (!request) co_return std::move(request.error());
  auto op = buckets_get_versioning(*call.core, std::move(request->account_context_id), std::move(request->bucket));
  auto state = co_await std::move(op);
  if (!state) co_return std::move(state.error());
  std::string out;
  // The whole reply is the one state, written by its name, with no object around it.
  json::StreamWriter(out).enumeration(*state, browse::versioning_state_name);
  co_return out;
}

// objects_list and objects_list_deleted: the same request, events on the call's channel.
template <auto start>
awaitable<Outcome> run_listing(CommandCall& call) {
  auto request = decode_with(call, browse::decode_list_objects_request);
  if (!request) co_return std::move(request.error());
  // The sink is made only once the request has been decoded, so a refused request sends no end
  // mark from here. If the start fails, letting go of the sink ends the channel. The reply carries
  // just the listing's id; the events go through the sink.
  auto op = start(*call.core, std::move(*request), event_sink(call.channel));
  auto started = co_await std::move(op);
  if (!started) co_return std::move(started.error());
  co_return started_json(*started);
}

awaitable<Outcome> run_objects_list_cancel(CommandCall& call) {
  auto request = decode_with(call, browse::decode_cancel_listing_request);
  if (!request) co_return std::move(request.error());
  // Nothing comes back to check, so the front end gets null whatever the id was and cannot tell
  // from the reply whether a listing was stopped.
  objects_list_cancel(*call.core, request->listing_id);
  co_return ok_null();
}

awaitable<Outcome> run_objects_head(CommandCall& call) {
  auto request = decode_with(call, browse::decode_head_object_request);
  if (!request) co_return std::move(request.error());
  auto op = objects_head(*call.core, std::move(*request));
  auto details = co_await std::move(op);
  if (!details) co_return std::move(details.error());
  co_return browse::object_details_json(*details);
}

// A request that cannot be decoded is answered as a plain refusal, and a link that cannot be made
// as the core's error.
awaitable<Outcome> run_objects_presign_get(CommandCall& call) {
  auto request = decode_with(call, browse::decode_presign_get_request);
  if (!request) co_return std::move(request.error());
  auto op = objects_presign_get(*call.core, std::move(*request));
  auto link = co_await std::move(op);
  if (!link) co_return std::move(link.error());
  co_return browse::presigned_get_url_json(*link);
}

}  // namespace

void register_browse_commands(std::map<std::string, Handler, std::less<>>& table) {
  table["buckets_list"] = run_buckets_list;
  table["buckets_get_versioning"] = run_buckets_get_versioning;
  // Both listing commands are one template, told apart by the core function it starts. They need
  // "onEvent" marked in the command list, because `ChannelEnd` relies on having a channel.
  table["objects_list"] = run_listing<objects_list>;
  table["objects_list_cancel"] = run_objects_list_cancel;
  table["objects_list_deleted"] = run_listing<objects_list_deleted>;
  table["objects_head"] = run_objects_head;
  table["objects_presign_get"] = run_objects_presign_get;
}

}  // namespace qv::ipc
