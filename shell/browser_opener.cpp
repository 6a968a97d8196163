#include "shell/browser_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "platform/webview/origin.h"

extern char** environ;

namespace qv::shell {

bool browser_url_allowed(std::string_view url) {
  auto parts = webview::parse_url(url);
  if (!parts || parts->host.empty()) return false;
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http") return false;
  return parts->host == "127.0.0.1" || parts->host == "localhost" || parts->host == "[::1]";
}

std::expected<void, IoError> DesktopBrowserOpener::open_url(std::string_view url) {
  if (!browser_url_allowed(url)) {
    return std::unexpected(IoError{std::make_error_code(std::errc::invalid_argument), "refused a page address"});
  }
  std::string program = "xdg-open";
  std::string address(url);
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (spawned != 0) return std::unexpected(IoError{std::error_code(spawned, std::generic_category()), "xdg-open"});
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(IoError{std::error_code(errno, std::generic_category()), "xdg-open"});
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(IoError{std::make_error_code(std::errc::io_error), "xdg-open failed"});
  }
  return {};
}

}  // namespace qv::shell
