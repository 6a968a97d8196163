// The sync commands through the dispatcher in-process: the tray is refreshed after a command
// that changed the job list succeeded, and never after a refusal or a command that changes
// nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "base/async/runtime.h"
#include "core/service/service.h"
#include "shell/ipc/dispatcher.h"
#include "tests/unit/core/sync/jobs/sync_test_support.h"

// Apart from qv::sync: its "json" must not reach the sync headers that later files of its unit include.
namespace qv::sync::command_tests {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Turns the dispatcher's callback into one string that a test can wait for, with "ok " or "err "
// in front to tell the two outcomes apart. A promise can be set once, so a second answer to the
// same call would throw.
class AnswerReply final : public ipc::Reply {
 public:
  explicit AnswerReply(std::promise<std::string> done) : done_(std::move(done)) {}
  void resolve(std::string text) override { done_.set_value("ok " + text); }
  void reject(std::string text) override { done_.set_value("err " + text); }

 private:
  std::promise<std::string> done_;
};

// One configured account that is not connected.
class OneAccount final : public accounts::AccountDirectory {
 public:
  std::expected<accounts::AccountConnection, CoreError> resolve_account_context(std::string_view id) const override {
    // A known but unconnected account gives a different error from an unknown one. The jobs below
    // are created under acct-1, which shows that creating them needs no connection.
    if (id == "acct-1") return std::unexpected(CoreError::expired_token("This account is not connected."));
    return std::unexpected(CoreError::unknown_account_context(std::string(id), "That account is not configured."));
  }
};

class SyncCommandsTest : public testing::SyncTest {
 protected:
  SyncCommandsTest() {
    CoreConfig config;
    config.version = "0.0.0";
    // A sibling of the "folders" directory used by grant(), so the granted folders neither lie in
    // the data directory nor hold it.
    config.account_options.data_dir = dir.path() / "data";
    core = std::make_shared<Core>(std::move(config));
    // Replaced before the core is handed to the dispatcher, so no command can meet the default
    // directory.
    core->account_directory = std::make_shared<OneAccount>();
    auto managed = std::make_shared<ipc::ManagedCore>();
    managed->manage(core);
    ipc::ShellHooks hooks;
    // Counts refreshes in place of a real tray. The hook points at this fixture, so the dispatcher
    // must not outlive it.
    hooks.refresh_tray_status = [this] { ++refreshes; };
    dispatcher.emplace(runtime.executor(), managed, std::move(hooks));
  }
  // The dispatcher goes first, since it has the hook and works on the core. The temporary
  // directory belongs to the base class and is removed after both.
  ~SyncCommandsTest() override {
    dispatcher.reset();
    core.reset();
  }

  // Stores a grant for a new folder and returns its id, for example "grt-a" for "a". Requests pass
  // this id as their "folder" and not a path. The folder is stored in canonical form, so it still
  // resolves to itself when it is checked.
  std::string grant(const std::string& name) {
    const fs::path folder = dir.path() / "folders" / name;
    fs::create_directories(folder);
    core->grants->store(transfer::GrantEntry{"grt-" + name, fs::canonical(folder), true, std::nullopt,
                                             transfer::GrantAccess::Sync});
    return "grt-" + name;
  }

  // Sends one command as the shell would and blocks until it is answered. The future is taken
  // before the promise moves into the reply, because the promise is out of reach afterwards.
  std::string call(const std::string& command, json request) {
    std::promise<std::string> done;
    auto answer = done.get_future();
    ipc::Invocation invocation;
    invocation.command = command;
    invocation.body = json{{"request", std::move(request)}};
    invocation.reply = std::make_unique<AnswerReply>(std::move(done));
    // This shows that the dispatcher took the command; whether it succeeded is told by the reply.
    EXPECT_TRUE(dispatcher->ipc_invoke_dispatch(std::move(invocation)));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return answer.get();
  }

  json create(const std::string& grant_id, const std::string& prefix) {
    return json{{"accountContextId", "acct-1"}, {"bucket", "home"}, {"prefix", prefix}, {"folder", grant_id},
                {"direction", "Upload"},        {"intervalSecs", 60}, {"enabled", true}};
  }

  async::Runtime runtime;
  std::shared_ptr<Core> core;
  std::optional<ipc::Dispatcher> dispatcher;
  // Counts across the whole test, so each expectation includes the refreshes before it.
  int refreshes = 0;
};

TEST_F(SyncCommandsTest, TheTrayIsRefreshedOnlyAfterAChangeOfTheListSucceeded) {
  const std::string created = call("sync_jobs_create", create(grant("a"), "p/"));
  ASSERT_TRUE(created.starts_with("ok ")) << created;
  // Skips the three characters of "ok " to reach the JSON.
  const std::string job_id = json::parse(created.substr(3))["jobId"];
  EXPECT_EQ(refreshes, 1);
  // The folder is a new one, so the clash is in the bucket: "p/" begins "p/x" in the same account
  // and bucket.
  EXPECT_TRUE(call("sync_jobs_create", create(grant("b"), "p/x")).starts_with("err "));  // overlaps
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(call("sync_jobs_update", {{"jobId", job_id}, {"enabled", false}}).starts_with("ok "));
  EXPECT_EQ(refreshes, 2);
  EXPECT_TRUE(call("sync_jobs_update", {{"jobId", "sync-none"}}).starts_with("err "));
  // Starting a run succeeds but leaves the list as it was, so the count stays at 2, as it does
  // after the refused update above.
  EXPECT_TRUE(call("sync_jobs_run_now", {{"jobId", job_id}}).starts_with("ok "));
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(call("sync_jobs_remove", {{"jobId", job_id}}), "ok null");
  EXPECT_EQ(refreshes, 3);
  // The job is already gone, so the second removal is refused and causes no refresh.
  EXPECT_TRUE(call("sync_jobs_remove", {{"jobId", job_id}}).starts_with("err "));
  EXPECT_EQ(refreshes, 3);
}

}  // namespace
}  // namespace qv::sync::command_tests
