#include "shell/run_program.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace qv::shell {

std::expected<void, IoError> run_program_with_argument(const std::string& program, std::string_view argument) {
  std::string name = program;
  std::string value(argument);
  char* argv[] = {name.data(), value.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv, environ);
  if (spawned != 0) return std::unexpected(IoError{std::error_code(spawned, std::generic_category()), program});
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(IoError{std::error_code(errno, std::generic_category()), program});
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(IoError{std::make_error_code(std::errc::io_error), program + " failed"});
  }
  return {};
}

}  // namespace qv::shell
