// The access token that a command-line IAM Identity Center sign-in leaves in the sign-in
// cache, ~/.aws/sso/cache/<name>.json.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::aws::sso {

// "<lower-case hex SHA-1 of key>.json"; the key is the start URL of a legacy profile or the
// name of an sso-session.
std::string sso_cache_file_name(std::string_view key);

struct CachedSsoToken {
  std::string access_token;
  std::chrono::system_clock::time_point expires_at;
  ~CachedSsoToken();
};

// A sign-in cache file is a few KiB; this bound is far above anything the AWS CLI writes.
inline constexpr std::size_t kMaxCacheFileBytes = 16u << 20;

enum class CacheFileProblem {
  Missing,     // no such file
  Unreadable,  // it could not be read, or is no regular file
  TooLarge,    // over kMaxCacheFileBytes; skipped
  Malformed,   // not a JSON object with accessToken and an RFC 3339 UTC expiresAt
};

std::expected<CachedSsoToken, CacheFileProblem> read_sso_cache_file(const std::filesystem::path& path);

// Every member of a sign-in cache file that a session can be made of; absent and null alike
// are none. The secrets are wiped when the value goes.
struct CliCacheFile {
  std::optional<std::string> start_url;
  std::optional<std::string> region;
  std::optional<std::string> access_token;
  std::optional<std::string> expires_at;
  std::optional<std::string> refresh_token;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  CliCacheFile() = default;
  CliCacheFile(CliCacheFile&&) = default;
  CliCacheFile& operator=(CliCacheFile&&) = default;
  ~CliCacheFile();
};

// A file over the bound is TooLarge; a value that is not an object of those members (each a
// string or null, none given twice) or an array of exactly seven of them in that order is
// Malformed, as is trailing text.
std::expected<CliCacheFile, CacheFileProblem> read_cli_cache_file(const std::filesystem::path& path);

}  // namespace qv::aws::sso
