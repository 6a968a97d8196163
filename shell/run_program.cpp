#include "shell/run_program.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <optional>

#include "base/async/spawn.h"
#include "base/async/task_end.h"
#include "platform/process/spawn.h"

namespace qv::shell {
namespace {

namespace asio = boost::asio;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::expected<pid_t, IoError> spawn(const std::string& program, const std::string& argument) {
  const std::string argv[] = {program, argument};
  auto pid = process::spawn_program(argv);
  if (!pid) return std::unexpected(IoError{pid.error(), program});
  return *pid;
}

// The wait status of an ended child, reaping it; none while it runs.
std::optional<int> try_reap(pid_t pid) {
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == pid) return status;
  if (r < 0) return 0;  // already reaped elsewhere: nothing is left to wait for
  return std::nullopt;
}

// Waits, without a thread, for the child to end and reaps it.
asio::awaitable<void> reap_when_done(asio::posix::stream_descriptor exited, pid_t pid) {
  while (!try_reap(pid)) {
    auto [ec] = co_await exited.async_wait(asio::posix::stream_descriptor::wait_read, kTuple);
    if (ec == asio::error::operation_aborted) co_return;
  }
}

}  // namespace

asio::awaitable<std::expected<void, IoError>> launch_program(std::string program, std::string argument,
                                                             std::chrono::steady_clock::duration report_wait) {
  auto pid = spawn(program, argument);
  if (!pid) co_return std::unexpected(std::move(pid.error()));
  const auto executor = co_await asio::this_coro::executor;
  // The pid cannot be reused before we reap it, so the descriptor names this child.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
  if (fd < 0) {
    // A kernel without pidfds: the child is left to the process's exit rather than to a thread.
    co_return std::expected<void, IoError>{};
  }
  asio::posix::stream_descriptor exited(executor, fd);
  std::optional<int> status = try_reap(*pid);
  if (!status) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(executor, report_wait);
    auto ended = exited.async_wait(asio::posix::stream_descriptor::wait_read, kTuple);
    auto waited = co_await (std::move(ended) || timer.async_wait(kTuple));
    (void)waited;
    status = try_reap(*pid);
  }
  if (!status) {
    async::spawn_task(executor, reap_when_done(std::move(exited), *pid),
                      async::TaskEnd(executor, "a program's reaper"));
    co_return std::expected<void, IoError>{};
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    co_return std::unexpected(IoError{std::make_error_code(std::errc::io_error), program + " failed"});
  }
  co_return std::expected<void, IoError>{};
}

}  // namespace qv::shell
