/*
 * Looks through the JSON files of the AWS CLI's cache directory for a session that is still valid
 * and returns its token. The coroutine hands a task to the blocking pool; there the directory is
 * resolved and its files are read one by one until one passes every check. A missing directory, a
 * failed listing or a failed task all end as no token, not as an error.
 */
#include "core/accounts/sso/sso_cli_cache.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/accounts/sso/sso_log.h"
#include "core/accounts/sso/sso_pkce.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "platform/aws/sso/sso_cache_file.h"
#include "platform/aws/sso/sso_rfc3339.h"

namespace qv::accounts {
namespace {

std::optional<std::filesystem::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  // The strings of the entry live in this buffer, so pw_dir has to be copied into a path before
  // returning. Should the record need more than 16384 bytes, the call fails and no home directory
  // is known.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

bool is_cache_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // The last dot decides and may not come first: "a.json" passes, while ".json" (dot at 0) and
  // "a.json.tmp" (suffix ".tmp") do not.
  return dot != std::string::npos && dot > 0 && name.substr(dot) == ".json";
}

// What a usable file gives: the token, and the region it names for the log.
struct CliCacheHit {
  SsoToken token;
  std::string region;
};

std::optional<CliCacheHit> scan_cli_cache(const std::filesystem::path& directory, const std::string& start_url,
                                          std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(directory, ec);
  if (ec) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::filesystem::path path = it->path();
    if (!is_cache_file_name(path)) continue;
    auto file = aws::sso::read_cli_cache_file(path);
    if (!file && file.error() == aws::sso::CacheFileProblem::TooLarge) {
      QV_WARN(kSsoLogTarget, "an AWS CLI sign-in cache file was skipped for its size",
              log::field("path", path.string()));
    }
    if (!file || !file->start_url || !same_sso_start_url(*file->start_url, start_url)) continue;
    if (!file->access_token || !file->expires_at) continue;
    auto expires = aws::sso::parse_rfc3339_utc(*file->expires_at);
    if (!expires) continue;
    CliCacheHit hit;
    // The expiry is set first because the freshness test needs it; the secrets are copied only
    // from a file that passes.
    hit.token.expires_at = *expires;
    if (!sso_token_fresh(hit.token, now)) continue;
    hit.token.access_token = *file->access_token;
    hit.token.refresh_token = file->refresh_token;
    // The registration is taken as a pair or not at all. A file with only one half still gives a
    // usable hit.
    if (file->client_id && file->client_secret) {
      hit.token.registration = SsoClientRegistration(*file->client_id, *file->client_secret);
    }
    hit.region = file->region.value_or("-");
    return hit;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> cli_cache_directory(const CliCacheLocation& location) {
  if (std::holds_alternative<CliCacheDisabled>(location)) return std::nullopt;
  if (const auto* given = std::get_if<CliCacheExplicit>(&location)) return std::filesystem::path(given->directory);
  // Reached only when the location is neither disabled nor explicit; the variable then goes before
  // the home directory.
  if (const char* dir = std::getenv("AWS_SSO_CACHE_DIR"); dir != nullptr) return std::filesystem::path(dir);
  auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / ".aws" / "sso" / "cache";
}

boost::asio::awaitable<std::optional<SsoToken>> sso_token_cache(std::shared_ptr<SsoSessions> sessions,
                                                                std::string start_url) {
  if (std::holds_alternative<CliCacheDisabled>(sessions->cache())) co_return std::nullopt;
  // The task runs apart from this coroutine, so it owns copies of all it needs. The time is read
  // once, which holds every file against the same moment.
  auto scan = [location = sessions->cache(), start_url = std::move(start_url), now = sessions->wall_now()]() {
    auto directory = cli_cache_directory(location);
    return directory ? scan_cli_cache(*directory, start_url, now) : std::nullopt;
  };
  auto pending = run_blocking_task(std::move(scan));
  auto done = co_await std::move(pending);
  // An empty `done` is a task that failed, an empty `*done` a scan that found nothing.
  if (!done || !*done) co_return std::nullopt;
  QV_INFO(kSsoLogTarget, "reusing an existing AWS CLI SSO session", log::field("region", (*done)->region));
  co_return std::move((*done)->token);
}

}  // namespace qv::accounts
