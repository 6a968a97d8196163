// The release on offer: the signed manifest fetched and verified, the version rules applied and
// this platform's download chosen.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"
#include "core/updater/semver.h"
#include "core/updater/updater_config.h"

namespace qv::updater {

struct VerifiedRelease {
  std::string version;  // canonical text
  std::optional<std::string> notes;
  std::optional<std::int64_t> published_at_ms;
  std::string url;        // as the manifest gives it
  std::string signature;  // base64 of the bundle's minisign signature file
};

// Everything is fetched afresh; none when there is nothing newer to offer.
boost::asio::awaitable<std::expected<std::optional<VerifiedRelease>, CoreError>> fetch_verified_release(
    const UpdaterConfig& config, const SemVer& current);

// "_" + version + "_" anywhere in the name, case-sensitive.
bool file_name_names_version(std::string_view file_name, std::string_view version);

// An RFC 3339 time with any offset as milliseconds since the Unix epoch, the instant's
// nanoseconds divided by a million and truncated toward zero; none when absent or unreadable.
std::optional<std::int64_t> parse_pub_date_ms(const std::optional<std::string>& pub_date);

// The build's own version, or Internal "This build's version number is unreadable.".
std::expected<SemVer, CoreError> parse_own_version(const UpdaterConfig& config);

}  // namespace qv::updater
