// The single-instance claim on "instance.lock" in the application data directory.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

namespace qv {

// A held, exclusive advisory lock on the open lock file. Dropping it unlocks, then closes.
class InstanceLock {
 public:
  InstanceLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  void drop();

  std::filesystem::path path_;
  int fd_ = -1;
};

class InstanceClaimError {
 public:
  enum class Kind { AlreadyRunning, Io };

  static InstanceClaimError already_running() { return InstanceClaimError(Kind::AlreadyRunning, {}); }
  static InstanceClaimError io(std::error_code error) { return InstanceClaimError(Kind::Io, error); }

  Kind kind() const { return kind_; }
  // The system error that stopped an `Io` claim.
  std::error_code error() const { return error_; }
  // "Quorvane is already running." or "Could not claim the application data directory."
  std::string_view display() const;

 private:
  InstanceClaimError(Kind kind, std::error_code error) : kind_(kind), error_(error) {}
  Kind kind_;
  std::error_code error_;
};

using InstanceClaim = std::expected<InstanceLock, InstanceClaimError>;

// One attempt: creates the directory, opens "instance.lock" and locks it without waiting.
InstanceClaim claim_data_directory(const std::filesystem::path& data_dir);

// Seams for the retry loop; the defaults are the monotonic clock and a real sleep.
struct ClaimTiming {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Attempts every 200 ms while another process holds the lock and less than 1 s has passed.
InstanceClaim claim_single_instance(const std::filesystem::path& data_dir, const ClaimTiming& timing = {});

// Unlocks; a failure is logged at DEBUG only. The caller closes the file.
void release_instance_lock(int fd);

// The one owner of a held lock, from which it can be taken out exactly once.
class InstanceLockSlot {
 public:
  void put(InstanceLock lock);
  bool holds() const;
  // Takes the lock out under the mutex and drops it after the mutex is released.
  void release();

 private:
  mutable std::mutex mutex_;
  std::optional<InstanceLock> lock_;
};

}  // namespace qv
