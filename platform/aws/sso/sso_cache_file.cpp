/*
 * Reads access tokens and client registrations out of sign-in cache files on disk. Both readers
 * take the same path: a bounded read of the whole file, a strict JSON parse, then a
 * member-by-member extraction. The raw text and the parsed tree are wiped as soon as the next form
 * exists, so the secrets live on only in the returned struct, whose destructor wipes them. One
 * reader insists on a token with a usable expiry, while the other hands back whatever members are
 * there.
 */
#include "platform/aws/sso/sso_cache_file.h"

#include <array>
#include <optional>

#include "base/file/stored_file.h"
#include "base/json/decode.h"
#include "base/json/strict_reader.h"
#include "base/json/wipe_strings.h"
#include "base/secure/wipe.h"
#include "platform/aws/sso/sso_rest_json.h"
#include "platform/aws/sso/sso_rfc3339.h"
#include "platform/crypto/crypto.h"

namespace qv::aws::sso {

namespace {

std::expected<std::string, CacheFileProblem> read_file(const std::filesystem::path& path) {
  auto text = file::read_stored_file(path, kMaxCacheFileBytes, file::Links::Follow);
  if (text) return std::move(*text);
  switch (text.error().failure) {
    case file::StoredFileFailure::Missing:
      return std::unexpected(CacheFileProblem::Missing);
    case file::StoredFileFailure::TooLarge:
      return std::unexpected(CacheFileProblem::TooLarge);
    // A directory or other special file is reported the same way as an I/O error, as Unreadable.
    case file::StoredFileFailure::NotRegular:
    case file::StoredFileFailure::Io:
      break;
  }
  return std::unexpected(CacheFileProblem::Unreadable);
}

}  // namespace

CachedSsoToken::~CachedSsoToken() { secure::wipe(access_token); }

std::string sso_cache_file_name(std::string_view key) { return hex_lower(sha1(key)) + ".json"; }

std::expected<CachedSsoToken, CacheFileProblem> read_sso_cache_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = json::parse_strict(*text, {.max_bytes = kMaxCacheFileBytes});
  // Wiped before the parse result is looked at, so text that fails to parse is cleared too.
  secure::wipe(*text);
  if (!parsed) return std::unexpected(CacheFileProblem::Malformed);
  std::optional<std::string> access_token, expires_at;
  json::ObjectReader r(*parsed);
  r.optional("accessToken", access_token).optional("expiresAt", expires_at);
  auto done = r.finish();
  // The reader works on this tree, so the wipe has to come after finish().
  json::wipe_strings(*parsed);
  std::optional<std::chrono::system_clock::time_point> expiry;
  if (done && expires_at) {
    if (auto t = parse_rfc3339_utc(*expires_at)) expiry = *t;
  }
  // A token without an expiry, or with one that does not parse, counts as Malformed. The local
  // optional has no wiping destructor, so a token that was read has to be cleared by hand on this
  // path.
  if (!done || !access_token || !expiry) {
    if (access_token) secure::wipe(*access_token);
    return std::unexpected(CacheFileProblem::Malformed);
  }
  CachedSsoToken out;
  out.access_token = std::move(*access_token);
  out.expires_at = *expiry;
  return out;
}

CliCacheFile::~CliCacheFile() {
  secure::wipe(access_token);
  secure::wipe(refresh_token);
  secure::wipe(client_secret);
}

std::expected<CliCacheFile, CacheFileProblem> read_cli_cache_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = json::parse_strict(*text, {.max_bytes = kMaxCacheFileBytes});
  secure::wipe(*text);
  if (!parsed) return std::unexpected(CacheFileProblem::Malformed);
  // An array is accepted only at exactly seven elements, since its values are named purely by
  // position below; one of six is Malformed.
  if (!parsed->is_object() && !(parsed->is_array() && parsed->size() == 7)) {
    json::wipe_strings(*parsed);
    return std::unexpected(CacheFileProblem::Malformed);
  }
  json::Value record = json::array_as_record(
      *parsed, {"startUrl", "region", "accessToken", "expiresAt", "refreshToken", "clientId", "clientSecret"});
  json::wipe_strings(*parsed);
  CliCacheFile out;
  json::ObjectReader r(record);
  r.optional("startUrl", out.start_url)
      .optional("region", out.region)
      .optional("accessToken", out.access_token)
      .optional("expiresAt", out.expires_at)
      .optional("refreshToken", out.refresh_token)
      .optional("clientId", out.client_id)
      .optional("clientSecret", out.client_secret);
  auto done = r.finish();
  json::wipe_strings(record);
  // No member is required here: an object with none of them succeeds with every field unset, and
  // expiresAt stays unparsed text. On failure the destructor of out wipes whatever had already
  // been read.
  if (!done) return std::unexpected(CacheFileProblem::Malformed);
  return out;
}

}  // namespace qv::aws::sso
