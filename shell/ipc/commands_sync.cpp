// Sync jobs: the list, create, edit, remove, run now, log pages and the sync channel.
#include <memory>

#include "base/json/stream_writer.h"
#include "core/service/service.h"
#include "core/service/service_sync.h"
#include "core/sync/jobs/sync_json.h"
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {
namespace {

using boost::asio::awaitable;

// The front end's channel: a send it refuses drops the listener.
class ChannelSyncListener final : public sync::SyncListener {
 public:
  // The channel is used without a null test, so sync_subscribe must be listed as a command that
  // reads "onEvent".
  explicit ChannelSyncListener(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  bool on_sync_event(sync::SyncEvent event) override { return channel_->send(sync::event_json(event)); }

 private:
  std::shared_ptr<Channel> channel_;
};

// Wraps a decoder of one argument for `decode_request` and works out the record type from its
// return type, for example `sync::CreateSyncJobRequest` for sync_jobs_create.
template <class Decoder>
auto decode_sync(CommandCall& call, Decoder decoder) {
  using T = typename std::invoke_result_t<Decoder, const json::Value&>::value_type;
  return decode_request<T>(call, [&](const json::Value& v, const std::string&) { return decoder(v); });
}

// Commands that change the list refresh the tray only once they succeeded.
void refresh_tray(const ShellHooks& hooks) {
  // The hook is optional; a shell that sets none simply gets no refresh.
  if (hooks.refresh_tray_status) hooks.refresh_tray_status();
}

awaitable<Outcome> run_sync_jobs_list(CommandCall& call) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_array();
  // Each view is already JSON text, so it is placed in the array raw; writing it as a string would
  // quote it. With no jobs the reply is an empty array.
  for (const sync::SyncJobView& view : sync_jobs_list(*call.core)) w.raw(sync::sync_job_view_json(view));
  w.end_array();
  co_return out;
}

// Create and update: a request in, the stored job's view out.
template <class Request, std::expected<Request, json::ReadError> (*decode)(const json::Value&),
          awaitable<std::expected<sync::SyncJobView, CoreError>> (*store)(Core&, Request)>
awaitable<Outcome> run_sync_job_write(CommandCall& call, ShellHooks hooks) {
  // `decode` and `store` are template arguments, so each command gets its own function with a
  // fixed pairing of request type, decoder and core call. A mismatch between them fails to
  // compile.
  auto request = decode_sync(call, decode);
  if (!request) co_return std::move(request.error());
  auto op = store(*call.core, std::move(*request));
  auto view = co_await std::move(op);
  if (!view) co_return std::move(view.error());
  refresh_tray(hooks);
  co_return sync::sync_job_view_json(*view);
}

// `hooks` is taken by value so that the coroutine frame owns a copy, which is still there after
// the await below.
awaitable<Outcome> run_sync_jobs_remove(CommandCall& call, ShellHooks hooks) {
  auto request = decode_sync(call, sync::decode_sync_job_ref);
  if (!request) co_return std::move(request.error());
  auto op = sync_jobs_remove(*call.core, std::move(*request));
  auto removed = co_await std::move(op);
  if (!removed) co_return std::move(removed.error());
  refresh_tray(hooks);
  co_return ok_null();
}

awaitable<Outcome> run_sync_jobs_run_now(CommandCall& call) {
  auto request = decode_sync(call, sync::decode_sync_job_ref);
  if (!request) co_return std::move(request.error());
  // Called without an await: the reply follows as soon as the core returns, either with its error
  // or with null.
  if (auto ran = sync_jobs_run_now(*call.core, *request); !ran) co_return std::move(ran.error());
  co_return ok_null();
}

awaitable<Outcome> run_sync_log_get(CommandCall& call) {
  auto request = decode_sync(call, sync::decode_get_sync_log_request);
  if (!request) co_return std::move(request.error());
  auto op = sync_log_get(*call.core, std::move(*request));
  auto page = co_await std::move(op);
  if (!page) co_return std::move(page.error());
  std::string out;
  json::StreamWriter w(out);
  w.begin_array();
  // Unlike the job views, entries are written straight into the open writer, so this must stay
  // between begin_array and end_array. `page` is a local that outlives the loop.
  for (const sync::SyncLogEntry& entry : *page) sync::append_log_entry_json(w, entry);
  w.end_array();
  co_return out;
}

awaitable<Outcome> run_sync_subscribe(CommandCall& call) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_array();
  // One call both registers the listener and returns the statuses, so the front end gets the
  // statuses as the reply while events travel over the channel. There is no separate read that
  // could fall before or after the subscription.
  for (const sync::SyncJobStatus& status :
       sync_subscribe(*call.core, std::make_shared<ChannelSyncListener>(call.channel))) {
    sync::append_status_json(w, status);
  }
  w.end_array();
  co_return out;
}

// A handler that also needs the shell's hooks.
template <awaitable<Outcome> (*run)(CommandCall&, ShellHooks)>
Handler with_hooks(const ShellHooks& hooks) {
  // This lambda is not a coroutine itself: it passes a copy of the hooks into `run`, whose frame
  // keeps it. The call is passed by reference and must stay alive until the awaitable completes.
  return [hooks](CommandCall& call) { return run(call, hooks); };
}

}  // namespace

void register_sync_commands(std::map<std::string, Handler, std::less<>>& table, const ShellHooks& hooks) {
  table["sync_jobs_list"] = run_sync_jobs_list;
  // Create and update share one body and differ in their template arguments. Commands that leave
  // the job list alone are registered without hooks.
  table["sync_jobs_create"] = with_hooks<
      run_sync_job_write<sync::CreateSyncJobRequest, sync::decode_create_sync_job_request, sync_jobs_create>>(hooks);
  table["sync_jobs_update"] = with_hooks<
      run_sync_job_write<sync::UpdateSyncJobRequest, sync::decode_update_sync_job_request, sync_jobs_update>>(hooks);
  table["sync_jobs_remove"] = with_hooks<run_sync_jobs_remove>(hooks);
  table["sync_jobs_run_now"] = run_sync_jobs_run_now;
  table["sync_log_get"] = run_sync_log_get;
  table["sync_subscribe"] = run_sync_subscribe;
}

}  // namespace qv::ipc
