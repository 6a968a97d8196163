// A keyring whose unlock prompt nobody answers must not hold a thread for ever.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/accounts/secrets/os_keychain.h"

extern char** environ;

namespace qv::accounts {
namespace {

// A private session bus and the silent Secret Service on it, both ended when this goes.
class SilentSecretService {
 public:
  SilentSecretService() {
    FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (daemon == nullptr) return;
    char line[512];
    if (std::fgets(line, sizeof line, daemon)) address_ = trimmed(line);
    if (std::fgets(line, sizeof line, daemon)) bus_pid_ = std::atoi(line);
    pclose(daemon);
    if (address_.empty()) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = QV_PROMPT_SERVICE;
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), script.data(), nullptr};
    if (posix_spawn(&service_pid_, argv[0], &actions, nullptr, argv, environ) != 0) service_pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* said = fdopen(out[0], "r");
    ready_ = said != nullptr && std::fgets(line, sizeof line, said) && trimmed(line) == "ready";
    if (said) std::fclose(said);
  }
  ~SilentSecretService() {
    if (service_pid_ > 0) {
      kill(service_pid_, SIGKILL);
      waitpid(service_pid_, nullptr, 0);
    }
    if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
  }
  bool ready() const { return ready_; }

 private:
  static std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  std::string address_;
  pid_t bus_pid_ = -1;
  pid_t service_pid_ = -1;
  bool ready_ = false;
};

TEST(OsKeychainTimeLimit, AnUnansweredUnlockPromptIsGivenUpAsNoStore) {
  SilentSecretService service;
  ASSERT_TRUE(service.ready()) << "the silent Secret Service did not start";
  OsKeychain keychain("Quorvane", std::chrono::milliseconds(300));
  auto got = keychain.get("acct-locked");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), SecretStoreError::Unavailable);
  EXPECT_EQ(keychain.debug_form(), R"(OsKeychain { service: "Quorvane", store: none })")
      << "an unavailable store is opened afresh by the next call";
}

}  // namespace
}  // namespace qv::accounts
