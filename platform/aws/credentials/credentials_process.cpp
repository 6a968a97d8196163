/*
 * Runs an external command for a profile and turns what it prints into credentials. A call to the
 * provider enters run_process, which splits the command into words, starts it through Child with a
 * pipe as stdout, drains the pipe, waits for the exit and parses the text. One deadline covers
 * both reading and waiting, and returning early leaves it to the Child destructor to kill and reap
 * the process. The pipe has to be drained before the exit is awaited, since a child blocked on a
 * full pipe would not exit.
 */
#include "platform/aws/credentials/credentials_process.h"
#include "base/json/wipe_strings.h"
#include "platform/aws/config/shared_config_words.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/file/unique_fd.h"
#include "base/secure/wipe.h"
#include "platform/aws/credentials/credentials_support.h"
#include "platform/process/spawn.h"

namespace qv::aws {

namespace {

// The too_large message in run_process spells this limit out as 1 MiB, so the two have to change
// together.
constexpr std::size_t kMaxOutput = 1024 * 1024;
constexpr const char* kProcessProviderName = "CredentialProcess";

CredentialsFailure process_error(std::string_view profile, std::string what,
                                 CredentialsFailure::Kind kind = CredentialsFailure::Kind::ProviderError) {
  return credentials_failure(kind, "the credential_process of profile " + quote_name(profile) + " " + what);
}

// Holds a reference, so it is declared after the JSON value: it is then destroyed first, on each
// return path, while the strings still exist.
struct JsonWiper {
  nlohmann::json& j;
  ~JsonWiper() { json::wipe_strings(j); }
};

// A child process; killed (with its process group) and reaped
// when the owner gives up on it.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // Once try_reap has collected the child, pid_ is -1 and must not reach kill: -pid_ would then
    // name process 1, and pid_ itself would mean every process this user may signal.
    if (pid_ > 0) {
      // The negative id reaches the whole group, the second call the child even if it leads no
      // such group. SIGKILL cannot be caught, and the waitpid below then collects the child so
      // that no zombie stays.
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // errno of the failure, or 0; `out` receives the read end of the child's stdout.
  int start(const std::vector<std::string>& argv, int& out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    file::UniqueFd read_end(fds[0]);
    // The parent's copy closes when start returns. Were it kept open, read_all would not see the
    // end of file even after the child had exited.
    const file::UniqueFd write_end(fds[1]);
    // Its own process group, so a time-out ends whatever it started as well.
    const process::SpawnOptions options{.stdin_null = true, .stdout_fd = write_end.get(), .own_process_group = true};
    auto pid = process::spawn_program(argv, options);
    if (!pid) return pid.error().value();
    pid_ = *pid;
    out = read_end.release();
    return 0;
  }
  // The wait status once the child has ended; none while it runs.
  std::optional<int> try_reap() {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // With ECHILD there is no child left to wait for either. Clearing pid_ in both cases keeps the
    // destructor from signalling an id the system may have given to another process.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      pid_ = -1;
      return status;
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

struct Output {
  std::string text;
  bool too_large = false;
  bool read_failed = false;
  ~Output() { secure::wipe(text); }
};

boost::asio::awaitable<void> read_all(boost::asio::posix::stream_descriptor& pipe, Output& out) {
  std::array<char, 8192> buf;
  for (;;) {
    auto [ec, n] =
        co_await pipe.async_read_some(boost::asio::buffer(buf), boost::asio::as_tuple(boost::asio::use_awaitable));
    // At end of file n is 0 and this adds nothing. The limit is tested after the append, so text
    // can pass it by at most one buffer: 1048576 bytes are accepted, 1048577 stop the loop.
    out.text.append(buf.data(), n);
    if (out.text.size() > kMaxOutput) {
      out.too_large = true;
      break;
    }
    if (ec) {
      if (ec != boost::asio::error::eof) out.read_failed = true;
      break;
    }
  }
  // The loop is left by break rather than co_return so that this wipe is reached.
  secure::wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()));
}

// Polls for the child's end (it closed its stdout, so that is near).
boost::asio::awaitable<int> reap(Child& child) {
  auto ex = co_await boost::asio::this_coro::executor;
  // The pause doubles up to a cap: 1, 2, 4, 8, 16, 32, then 50 ms. The loop has no limit of its
  // own; the race against wait_for in run_process sets it.
  std::chrono::milliseconds step{1};
  for (;;) {
    if (auto st = child.try_reap()) co_return *st;
    boost::asio::steady_timer t(ex, step);
    co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    step = std::min(step * 2, std::chrono::milliseconds(50));
  }
}

// Takes a point in time, not a length, so a second wait gets only what is left: with a timeout of
// 60 s and 45 s spent reading, reap has 15 s. as_tuple lets a cancelled wait return normally
// instead of throwing.
boost::asio::awaitable<void> wait_for(std::chrono::steady_clock::time_point deadline) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, deadline);
  co_await t.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

// The coroutine frame has to own its parameters across suspensions. The command is the frame's own
// copy, so wiping it leaves the provider's command_ intact for the next call.
boost::asio::awaitable<ProvideResult> run_process(std::string command, std::string profile,
                                                  std::chrono::milliseconds timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto argv = split_command_line(command);
  secure::wipe(command);
  if (!argv || argv->empty())
    co_return std::unexpected(process_error(profile,
                                            "cannot be split into words (unbalanced quotes or a trailing backslash)",
                                            CredentialsFailure::Kind::InvalidConfiguration));
  struct ArgvWiper {
    std::vector<std::string>& a;
    ~ArgvWiper() {
      for (auto& s : a) secure::wipe(s);
    }
  } argv_wiper{*argv};

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto ex = co_await boost::asio::this_coro::executor;
  // Declared before the pipe and the output, so an early return destroys it after them, and a
  // child that is still running is killed then.
  Child child;
  int out_fd = -1;
  if (int err = child.start(*argv, out_fd); err != 0)
    co_return std::unexpected(process_error(profile, std::string("could not be started: ") + std::strerror(err)));
  boost::asio::posix::stream_descriptor pipe(ex, out_fd);
  Output output;
  // The side that finishes first sets the index and cancels the other: 0 for the read, 1 for the
  // deadline. The index is tested before the flags because a cancelled read also ends with an
  // error and sets read_failed.
  auto read = co_await (read_all(pipe, output) || wait_for(deadline));
  if (read.index() == 1) {
    co_return std::unexpected(
        process_error(profile, "did not finish within " + std::to_string(timeout.count()) + " ms and was stopped",
                      CredentialsFailure::Kind::ProviderTimedOut));
  }
  pipe.close();
  if (output.too_large) co_return std::unexpected(process_error(profile, "printed more than 1 MiB"));
  if (output.read_failed) co_return std::unexpected(process_error(profile, "could not be read from"));
  auto reaped = co_await (reap(child) || wait_for(deadline));
  if (reaped.index() == 1) {
    co_return std::unexpected(
        process_error(profile, "did not exit within " + std::to_string(timeout.count()) + " ms and was stopped",
                      CredentialsFailure::Kind::ProviderTimedOut));
  }
  const int status = std::get<0>(reaped);
  if (WIFSIGNALED(status))
    co_return std::unexpected(process_error(profile, "was ended by signal " + std::to_string(WTERMSIG(status))));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    co_return std::unexpected(process_error(profile, "exited with status " + std::to_string(WEXITSTATUS(status))));
  co_return parse_credential_process_output(output.text, profile);
}

class CredentialProcessProvider final : public CredentialsProvider {
 public:
  CredentialProcessProvider(std::string command, std::string profile, std::chrono::milliseconds timeout)
      : command_(std::move(command)), profile_(std::move(profile)), timeout_(timeout) {}
  ~CredentialProcessProvider() override { secure::wipe(command_); }
  boost::asio::awaitable<ProvideResult> provide_credentials() const override {
    // Not a coroutine itself: the members are copied into the frame of run_process, so the
    // awaitable does not depend on this object.
    return run_process(command_, profile_, timeout_);
  }
  std::string debug_string() const override { return "CredentialProcessProvider { profile: " + profile_ + " }"; }

 private:
  std::string command_;
  std::string profile_;
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::optional<std::vector<std::string>> split_command_line(std::string_view s) { return split_shell_words(s); }

ProvideResult parse_credential_process_output(std::string_view output, std::string_view profile) {
  auto j = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  JsonWiper wiper{j};
  if (j.is_discarded() || !j.is_object()) return std::unexpected(process_error(profile, "printed no JSON object"));
  auto version = j.find("Version");
  // The integer 1 passes, while 1.0 and "1" fail the type test, which has to come before get.
  if (version == j.end() || !version->is_number_integer() || version->get<std::int64_t>() != 1)
    return std::unexpected(process_error(profile, "printed JSON without \"Version\": 1"));
  // An absent, non-string or empty member counts as missing. The result is a copy; the original
  // stays in j for JsonWiper.
  auto string_member = [&](const char* name) -> std::optional<std::string> {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = string_member("AccessKeyId");
  auto secret = string_member("SecretAccessKey");
  if (!id || !secret) {
    // This copy lies outside j, where JsonWiper does not reach it, so the early returns wipe it by
    // hand.
    if (secret) secure::wipe(*secret);
    return std::unexpected(process_error(profile, "printed JSON without AccessKeyId and SecretAccessKey strings"));
  }
  std::string token;
  if (auto t = j.find("SessionToken"); t != j.end() && !t->is_null()) {
    if (!t->is_string()) {
      secure::wipe(*secret);
      return std::unexpected(process_error(profile, "printed a SessionToken that is not a string"));
    }
    token = t->get<std::string>();
  }
  ProvidedCredentials out;
  out.keys = Credentials(std::move(*id), std::move(*secret), std::move(token));
  out.provider_name = kProcessProviderName;
  if (auto e = j.find("Expiration"); e != j.end() && !e->is_null()) {
    // Stays empty for a member that is not a string as well as for text that does not parse, so
    // both are refused. Without an Expiration the expiry is left unset, which IdentityCache takes
    // as no time limit.
    std::optional<std::chrono::system_clock::time_point> when;
    if (e->is_string()) when = parse_iso8601(e->get_ref<const std::string&>());
    if (!when) return std::unexpected(process_error(profile, "printed an Expiration that is not an ISO 8601 time"));
    out.expiry = when;
  }
  return out;
}

std::shared_ptr<const CredentialsProvider> credential_process_provider(std::string command, std::string profile_name,
                                                                       std::chrono::milliseconds timeout) {
  return std::make_shared<CredentialProcessProvider>(std::move(command), std::move(profile_name), timeout);
}

}  // namespace qv::aws
