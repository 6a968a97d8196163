// The window's router with the program's own command table and permissions, and the headless
// driver, fed the same calls: a refusal must read the same in both, or driver tests miss it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "platform/webview/ipc_router.h"
#include "shell/app_context.h"
#include "shell/core_setup.h"
#include "shell/ipc_bridge.h"

extern char** environ;

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "abcdeABCDE0123456789";

// A store that holds nothing. Reading succeeds with an empty value, which differs from an error,
// while writing reports the store as unavailable.
class NoSecrets final : public accounts::SecretStore {
 public:
  std::string debug_form() const override { return "NoSecrets"; }
  std::string_view kind() const override { return "none"; }
  std::expected<void, accounts::SecretStoreError> put(std::string_view, const accounts::SecretBlob&) override {
    return std::unexpected(accounts::SecretStoreError::Unavailable);
  }
  std::expected<std::optional<accounts::SecretBlob>, accounts::SecretStoreError> get(std::string_view) override {
    return std::optional<accounts::SecretBlob>();
  }
  std::expected<void, accounts::SecretStoreError> remove(std::string_view) override { return {}; }
};

// Hands a reply from whichever thread delivers it to the waiting test. The reply is stored under
// the lock and the wait tests for it first, so one that arrives before wait() is not missed. After
// 20 s without a reply the result is empty.
class WaitingSink final : public webview::ReplySink {
 public:
  void deliver(std::string reply) override {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    arrived_.notify_all();
  }
  std::optional<std::string> wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [this] { return reply_.has_value(); });
    return reply_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<std::string> reply_;
};

struct Call {
  const char* name;
  std::string cmd;
  std::optional<std::string> request;  // raw JSON text, so a member can be given twice
};

// Order matters: the position is the driver's id for the call, and the test checks some answers by
// index. Add new calls at the end. The page and driver builders both compare the name "request
// twice", so renaming that entry would drop its second member.
std::vector<Call> calls() {
  return {
      {"unknown, differs in case", "objects_List", std::nullopt},
      {"unknown, trailing blank", "objects_list ", std::nullopt},
      {"unknown, last letter missing", "objects_lis", std::nullopt},
      {"no request", "transfers_pause", std::nullopt},
      {"no channel", "objects_list", "{}"},
      {"undecodable request", "settings_update", R"({"splitView":{"on":true}})"},
      {"member twice in the request", "settings_update", R"({"splitView":{"on":true,"on":false,"ratio":0.5}})"},
      {"request twice", "settings_update", R"({"theme":"dark"})"},
      {"unread member twice", "app_info", R"({"a":1,"a":2})"},
      {"plain command", "accounts_list", std::nullopt},
      {"settings", "settings_get", std::nullopt},
  };
}

// Joined as text because a JSON object value could not hold the same member twice. The request
// goes inside "body", which is left out when the call has none.
std::string page_message(const Call& call) {
  std::string text = std::string(R"({"key":")") + kKey + R"(","cmd":)" + nlohmann::json(call.cmd).dump();
  if (call.request) {
    text += R"(,"body":{"request":)" + *call.request;
    if (std::string_view(call.name) == "request twice") text += R"(,"request":{})";
    text += "}";
  }
  return text + "}";
}

// The driver takes the request beside the command, without a body around it. Call 4 becomes
// {"id":4,"cmd":"objects_list","request":{}}.
std::string driver_line(const Call& call, int id) {
  std::string text = R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + nlohmann::json(call.cmd).dump();
  if (call.request) {
    text += R"(,"request":)" + *call.request;
    if (std::string_view(call.name) == "request twice") text += R"(,"request":{})";
  }
  return text + "}";
}

class RouterMatchesDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qv-router-driver-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // The window and the driver get separate folders, so neither finds settings or accounts the
    // other has written.
    for (const char* dir : {"window/data", "window/config", "driver/data", "driver/config", "driver/run"}) {
      fs::create_directories(root_ / dir);
    }
    // The XDG rules require the runtime folder to be accessible to its owner alone.
    fs::permissions(root_ / "driver/run", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The answer member ("ok" or "err") of each call through the window's router.
  std::vector<nlohmann::json> through_router() {
    // Declared first so that it is destroyed last, after the core and the dispatcher that use it.
    async::Runtime runtime;
    CoreSetup setup;
    setup.data_dir = root_ / "window/data";
    setup.config_dir = root_ / "window/config";
    setup.secrets = std::make_shared<NoSecrets>();
    auto core = build_and_start_core(runtime, std::move(setup));
    EXPECT_TRUE(core.has_value());
    if (!core) return {};
    auto state = std::make_shared<ipc::ManagedCore>();
    state->manage(*core);
    auto dispatcher = std::make_shared<ipc::Dispatcher>(runtime.executor(), state);
    const webview::IpcPolicy policy{webview::InvokeKey::from_text(kKey), command_allow_list(),
                                    ipc_command_table(dispatcher)};
    std::vector<nlohmann::json> answers;
    for (const Call& call : calls()) {
      auto sink = std::make_shared<WaitingSink>();
      const std::string text = page_message(call);
      webview::route_message(policy, webview::IncomingMessage{text, "main", true, "quorvane://localhost", sink,
                                                              std::make_shared<webview::PageLife>(), nullptr});
      // Waiting here before the next call keeps the calls one at a time and the answers in their
      // order.
      auto reply = sink->wait();
      EXPECT_TRUE(reply.has_value()) << call.name;
      // A missing answer is recorded as null, so later answers keep their positions.
      answers.push_back(reply ? nlohmann::json::parse(*reply) : nlohmann::json());
    }
    (void)runtime.block_on((*core)->shutdown(std::chrono::seconds(1)));
    return answers;
  }

  // The same calls as lines to the driver, which runs until its input ends.
  std::vector<nlohmann::json> through_driver() {
    const fs::path in = root_ / "driver.in";
    const fs::path out = root_ / "driver.out";
    {
      // The enclosing block closes the stream, which puts the lines on disk before the driver
      // opens the file.
      std::ofstream lines(in);
      int id = 0;
      for (const Call& call : calls()) lines << driver_line(call, id++) << "\n";
    }
    const std::string home = (root_ / "driver").string();
    // The driver gets this list in place of the test's own environment, so a developer's AWS
    // variables and folders cannot change its answers.
    std::vector<std::string> env = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                    "XDG_CONFIG_HOME=" + home + "/config", "XDG_RUNTIME_DIR=" + home + "/run",
                                    "AWS_EC2_METADATA_DISABLED=true", "NO_COLOR=1", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    // These pointers lead into the strings of env, which must stay unchanged until the spawn. The
    // list has to end with a null pointer.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Input from a file reaches its end by itself, which lets the driver finish. With output going
    // to a file as well, waiting for the exit first cannot block on a full pipe.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = QV_IPC_DRIVER_PATH;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    // posix_spawn returns the error number directly. On failure there is no child, so waitpid must
    // not be reached.
    if (spawned != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Answers are matched by id, so the driver may print them in any order.
    std::map<int, nlohmann::json> by_id;
    std::ifstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      auto value = nlohmann::json::parse(line);
      if (!value.contains("id")) continue;
      const int id = value["id"].get<int>();
      EXPECT_FALSE(by_id.contains(id)) << "answered twice: " << line;
      // Without the id, what remains has the same shape as the window's reply, such as {"ok":[]}.
      value.erase("id");
      by_id[id] = std::move(value);
    }
    std::vector<nlohmann::json> answers;
    for (int id = 0; id < static_cast<int>(calls().size()); ++id) {
      EXPECT_TRUE(by_id.contains(id)) << calls()[id].name << " got no answer";
      // Indexing the map adds a null for an id that is missing, which keeps the list in step with
      // the calls.
      answers.push_back(by_id[id]);
    }
    return answers;
  }

  fs::path root_;
};

TEST_F(RouterMatchesDriver, SameCallsGetTheSameAnswers) {
  const auto window = through_router();
  const auto driver = through_driver();
  // Both helpers return an empty list when they cannot start, so the sizes must be right before
  // the loop and the fixed indexes below.
  ASSERT_EQ(window.size(), calls().size());
  ASSERT_EQ(driver.size(), calls().size());
  for (std::size_t i = 0; i < window.size(); ++i) EXPECT_EQ(window[i], driver[i]) << calls()[i].name;

  // What both must say, not only agree on.
  EXPECT_EQ(window[0], nlohmann::json({{"err", "Command objects_List not found"}}));
  EXPECT_EQ(window[3], nlohmann::json({{"err", "command transfers_pause missing required key request"}}));
  // The repeated member lies inside the request, so the message gives its path, splitView.on. For
  // call 7 the request itself is repeated, and there is no path to give.
  EXPECT_EQ(window[6], nlohmann::json({{"err", "invalid args `request` for command `settings_update`: "
                                                "splitView.on: member appears more than once"}}));
  EXPECT_EQ(window[7], nlohmann::json({{"err", "invalid args `request` for command `settings_update`: "
                                                "member appears more than once"}}));
  // A repeated member in a request that the command does not read is no reason to refuse it.
  EXPECT_TRUE(window[8].contains("ok")) << window[8];
  // The window's folders are new, so there are no accounts to list.
  EXPECT_EQ(window[9], nlohmann::json({{"ok", nlohmann::json::array()}}));
}

}  // namespace
}  // namespace qv::shell
