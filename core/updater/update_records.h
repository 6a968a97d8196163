// The records of the update commands and the installer the shell hands to the core.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/errors/core_error.h"
#include "core/updater/release.h"

namespace qv::updater {

struct UpdateCheckResult {
  enum class State { Disabled, UpToDate, Available };
  State state = State::Disabled;
  std::string current_version;            // UpToDate and Available
  std::optional<VerifiedRelease> update;  // Available
};

struct InstallUpdateRequest {
  std::string version;
};

struct UpdateProgress {
  enum class Event { Started, Progress, Verified, Installing };
  Event event = Event::Started;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t downloaded = 0;                 // Progress
};

// Reports one event; a failed send is the sink's to ignore.
using UpdateProgressSink = std::function<void(const UpdateProgress&)>;

// What the shell does for the core: install verified bytes, and restart the program.
class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // `release` and `bytes` stay valid until the returned task ends.
  virtual boost::asio::awaitable<std::expected<void, CoreError>> install(const VerifiedRelease& release,
                                                                         std::span<const std::byte> bytes) = 0;
  // Success means the restart is under way: the caller answers nothing and waits for the end.
  virtual std::expected<void, CoreError> relaunch() = 0;
};

// The bundle address moved onto `download_base` (its trailing slashes dropped) with the
// address's path, without query or fragment; unchanged without a base or for a non-URL.
std::string rewrite_download_url(const UpdaterConfig& config, const std::string& address);

}  // namespace qv::updater
