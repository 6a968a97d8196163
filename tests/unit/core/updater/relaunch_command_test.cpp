// updates_relaunch through the dispatcher in-process: refused before an install; afterwards the
// shell's relaunch is asked once and the call stays unanswered without holding a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "base/async/runtime.h"
#include "core/service/service.h"
#include "shell/ipc/dispatcher.h"

namespace qv::updater {
namespace {

using namespace std::chrono_literals;

// Turns the reply to a call into a future, with "ok " or "err " in front to show which way it was
// answered. A promise takes one value, so a second answer would throw.
class PromiseReply final : public ipc::Reply {
 public:
  explicit PromiseReply(std::promise<std::string> done) : done_(std::move(done)) {}
  void resolve(std::string json) override { done_.set_value("ok " + json); }
  void reject(std::string json) override { done_.set_value("err " + json); }

 private:
  std::promise<std::string> done_;
};

// Counts relaunch requests and reports success without restarting anything. The counter is held by
// reference and must outlive the installer, so the test declares it before the hooks and
// dispatcher.
class CountingInstaller final : public UpdateInstaller {
 public:
  explicit CountingInstaller(std::atomic<int>& relaunches) : relaunches_(relaunches) {}
  boost::asio::awaitable<std::expected<void, CoreError>> install(const VerifiedRelease&, std::span<const std::byte>) override {
    co_return std::unexpected(CoreError::internal("not in this test"));
  }
  std::expected<void, CoreError> relaunch() override {
    ++relaunches_;
    return {};
  }

 private:
  std::atomic<int>& relaunches_;
};

std::future<std::string> dispatch(ipc::Dispatcher& dispatcher, const char* command) {
  std::promise<std::string> done;
  // The future has to be taken before the promise moves into the reply.
  auto answer = done.get_future();
  ipc::Invocation call;
  call.command = command;
  call.reply = std::make_unique<PromiseReply>(std::move(done));
  // True means that the dispatcher took the call; the answer comes later through the future.
  EXPECT_TRUE(dispatcher.ipc_invoke_dispatch(std::move(call)));
  return answer;
}

TEST(RelaunchCommand, WaitsForTheRestartWithoutHoldingAThread) {
  // One worker: a relaunch that held its thread would leave nothing to answer the next call.
  auto runtime = std::make_unique<async::Runtime>(1, 1);
  CoreConfig config;
  config.version = "0.4.1";
  config.account_options.data_dir = std::filesystem::temp_directory_path() / "qv-relaunch-command";
  auto core = std::make_shared<Core>(std::move(config));
  auto managed = std::make_shared<ipc::ManagedCore>();
  managed->manage(core);
  std::atomic<int> relaunches{0};
  ipc::ShellHooks hooks;
  hooks.update_installer = [&relaunches] { return std::make_shared<CountingInstaller>(relaunches); };
  auto dispatcher = std::make_unique<ipc::Dispatcher>(runtime->executor(), managed, std::move(hooks));

  auto refused = dispatch(*dispatcher, "updates_relaunch");
  // Waits are bounded, so a call that is never answered fails the test instead of hanging it.
  ASSERT_EQ(refused.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(refused.get(), R"(err {"field":"update","kind":"InvalidInput","message":"No installed update is waiting. Install an update first."})");
  // The refusal must come before the installer is asked for a relaunch.
  EXPECT_EQ(relaunches.load(), 0);

  // Sets directly the flag that the refusal above depends on, in place of running an install.
  core->update_installed.store(true);
  auto relaunch = dispatch(*dispatcher, "updates_relaunch");
  // Sent after the relaunch to a runtime with one worker, so an answer to it shows that the
  // waiting relaunch gave the thread back.
  auto info = dispatch(*dispatcher, "app_info");
  ASSERT_EQ(info.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(info.get().starts_with("ok "));
  // A timeout also means that the reply is still held somewhere: destroying it unanswered would
  // break the promise and make the future ready.
  EXPECT_EQ(relaunch.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(relaunches.load(), 1);
  // The runtime stops at once: nothing waits on it.
  dispatcher.reset();
  // The dispatcher was given this runtime's executor, so it goes first and the runtime after it.
  runtime.reset();
}

}  // namespace
}  // namespace qv::updater
