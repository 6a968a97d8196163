/*
 * Gathers the process's environment, home folder and HTTP client into the settings that the
 * credential providers read.
 */
#include "platform/aws/credentials/credentials_environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qv::aws {

namespace {

std::optional<std::string> process_home() {
  // An empty HOME counts as unset, and the password database is asked instead.
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  // Backs the strings that `pw` points to, so pw_dir is copied out before returning.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

}  // namespace

ProviderEnvironment process_provider_environment(std::shared_ptr<http::HttpClient> http) {
  ProviderEnvironment e;
  e.env = [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  e.home = process_home();
  e.http = std::move(http);
  return e;
}

}  // namespace qv::aws
