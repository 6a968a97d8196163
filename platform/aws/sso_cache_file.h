// The access token that a command-line IAM Identity Center sign-in leaves in the sign-in
// cache, ~/.aws/sso/cache/<name>.json.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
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

enum class CacheFileProblem {
  Missing,     // no such file
  Unreadable,  // it could not be read
  Malformed,   // not a JSON object with accessToken and an RFC 3339 UTC expiresAt
};

std::expected<CachedSsoToken, CacheFileProblem> read_sso_cache_file(const std::filesystem::path& path);

}  // namespace qv::aws::sso
