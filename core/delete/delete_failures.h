// Why a key was not deleted, in words the user can act on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::del {

enum class DeleteFailureReason : std::uint8_t {
  AccessDenied,
  ObjectLocked,
  MfaDeleteRequired,
  NoSuchVersion,
  Throttled,
  Other,
};
std::string_view delete_failure_reason_name(DeleteFailureReason reason);
// The sentence shown when the service said nothing usable.
std::string_view default_failure_message(DeleteFailureReason reason);

struct DeleteFailure {
  std::string key;
  std::optional<std::string> version_id;
  DeleteFailureReason reason = DeleteFailureReason::Other;
  std::string message;
  bool operator==(const DeleteFailure&) const = default;
};

inline constexpr std::size_t kMaxFailureMessageChars = 200;

// From one per-key error of a DeleteObjects answer; either text may be empty.
DeleteFailureReason classify_delete_failure(std::string_view code, std::string_view message);
// The service's text trimmed and redacted, at most 200 scalar values and "…", or the reason's
// default sentence when nothing is left.
std::string shape_failure_message(std::string_view message, DeleteFailureReason reason);

}  // namespace qv::del
