// updates_check, updates_install and updates_relaunch.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/json/writer.h"
#include "core/service/service.h"
#include "core/updater/update_records.h"
#include "shell/ipc/dispatcher.h"
#include "shell/updater/shell_update_installer.h"

namespace qv::ipc {
namespace {

using boost::asio::awaitable;
using updater::UpdateCheckResult;
using updater::UpdateProgress;

// Writes the answer to updates_check. The members depend on the state: Disabled has the state
// alone, UpToDate adds currentVersion, and Available adds currentVersion and an update object.
std::string check_result_json(const UpdateCheckResult& result) {
  json::OrderedValue out;
  switch (result.state) {
    case UpdateCheckResult::State::Disabled:
      out["state"] = "Disabled";
      break;
    case UpdateCheckResult::State::UpToDate:
      out["state"] = "UpToDate";
      out["currentVersion"] = result.current_version;
      break;
    case UpdateCheckResult::State::Available: {
      out["state"] = "Available";
      out["currentVersion"] = result.current_version;
      // An Available result must carry its release, since it is read here on the strength of the
      // state alone.
      const updater::VerifiedRelease& release = *result.update;
      json::OrderedValue update;
      update["version"] = release.version;
      // Missing notes or a missing publication time are written as null rather than left out, so
      // both members are present in the update object of an Available answer.
      update["notes"] = release.notes ? json::OrderedValue(*release.notes) : json::OrderedValue(nullptr);
      update["publishedAt"] =
          release.published_at_ms ? json::OrderedValue(*release.published_at_ms) : json::OrderedValue(nullptr);
      update["requiresKeychainReauth"] = false;
      out["update"] = std::move(update);
      break;
    }
  }
  return json::dump(out);
}

// Writes one message for the install channel, with the event member telling the kinds apart.
// Started adds contentLength, null when the size is not known, and Progress adds downloaded; the
// other two carry nothing more.
std::string progress_json(const UpdateProgress& event) {
  json::OrderedValue out;
  switch (event.event) {
    case UpdateProgress::Event::Started:
      out["event"] = "Started";
      out["contentLength"] =
          event.content_length ? json::OrderedValue(*event.content_length) : json::OrderedValue(nullptr);
      break;
    case UpdateProgress::Event::Progress:
      out["event"] = "Progress";
      out["downloaded"] = event.downloaded;
      break;
    case UpdateProgress::Event::Verified:
      out["event"] = "Verified";
      break;
    case UpdateProgress::Event::Installing:
      out["event"] = "Installing";
      break;
  }
  return json::dump(out);
}

// {"version": "1.5.0"} or ["1.5.0"].
std::expected<updater::InstallUpdateRequest, json::ReadError> read_install_request(const json::Value& v) {
  // Points into v for either accepted form, so the type check and the copy at the end serve both.
  const json::Value* version = nullptr;
  if (v.is_object()) {
    auto it = v.find("version");
    if (it == v.end()) return std::unexpected(json::ReadError{"", "missing field `version`"});
    version = &*it;
  } else if (v.is_array()) {
    // Exactly one element is accepted: [] and ["1.5.0", "1.6.0"] are both refused.
    if (v.size() != 1) return std::unexpected(json::ReadError{"", "expected an array of one version"});
    version = &v[0];
  } else {
    return std::unexpected(json::ReadError{"", "expected an object with a version"});
  }
  if (!version->is_string()) return std::unexpected(json::ReadError{"version", "expected a string"});
  return updater::InstallUpdateRequest{version->get<std::string>()};
}

// Prefers the shell's hook and builds an installer from two null arguments when the hook is unset
// or returns null, so callers do not have to handle a null pointer.
std::shared_ptr<updater::UpdateInstaller> make_installer(const ShellHooks& hooks) {
  if (hooks.update_installer) {
    if (auto installer = hooks.update_installer()) return installer;
  }
  return std::make_shared<shell::ShellUpdateInstaller>(nullptr, nullptr);
}

}  // namespace

void register_updates_commands(std::map<std::string, Handler, std::less<>>& table, const ShellHooks& hooks) {
  table["updates_check"] = [](CommandCall& call) -> awaitable<Outcome> {
    auto result = co_await call.core->updates_check();
    if (!result) co_return std::move(result.error());
    co_return check_result_json(*result);
  };
  // hooks is captured by value because the reference belongs to the Dispatcher constructor's
  // parameter, which is gone by the time a command runs.
  table["updates_install"] = [hooks](CommandCall& call) -> awaitable<Outcome> {
    auto request = decode_request<updater::InstallUpdateRequest>(
        call, [](const json::Value& v, const std::string&) { return read_install_request(v); });
    if (!request) co_return std::move(request.error());
    std::shared_ptr<Channel> channel = call.channel;
    // The result of send is dropped on purpose: the install goes on even if the page that asked
    // for it has closed.
    auto sink = std::make_shared<const updater::UpdateProgressSink>(
        [channel](const UpdateProgress& event) { (void)channel->send(progress_json(event)); });
    auto done = co_await call.core->updates_install(std::move(*request), sink, make_installer(hooks));
    // Ended before the result is looked at, so the page learns on failure as well as on success
    // that no more progress comes, and learns it before the call is answered.
    channel->end();
    if (!done) co_return std::move(done.error());
    co_return ok_null();
  };
  table["updates_relaunch"] = [hooks](CommandCall& call) -> awaitable<Outcome> {
    auto relaunched = call.core->updates_relaunch(make_installer(hooks));
    // A refused relaunch leaves the program running, so here the page does get its answer.
    if (!relaunched) co_return std::move(relaunched.error());
    // The restart is under way and ends this process: the call stays unanswered, and no thread
    // waits for it; the task stays suspended until the runtime is gone.
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                    boost::asio::steady_timer::time_point::max());
    (void)co_await never.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    // The coroutine still needs an Outcome to return. With as_tuple, a wait that ended early would
    // give an error code instead of throwing, and would arrive here.
    co_return ok_null();
  };
}

}  // namespace qv::ipc
