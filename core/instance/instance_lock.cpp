/*
 * Claims a data directory for one process by holding an exclusive flock on a file inside it. A
 * successful claim yields an InstanceLock that owns the descriptor and gives the lock up when it
 * is destroyed. claim_single_instance repeats the single attempt for a short while, but only when
 * the lock is held elsewhere. InstanceLockSlot shares a held lock between threads under its mutex.
 */
#include "core/instance/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "core/log/log.h"

namespace qv {
namespace {

constexpr std::string_view kInstanceLockTarget = "quorvane_core::instance";
constexpr std::chrono::milliseconds kPause{200};
// With a pause of 200 ms, attempts start at about 0, 200, 400, 600, 800 and 1000 ms, so at most
// six are made.
constexpr std::chrono::seconds kWindow{1};

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

// The source is left with -1, so its destructor neither unlocks nor closes the descriptor that
// moved here.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  // Without this test, a self-move would drop the very lock it is meant to keep.
  if (this != &other) {
    drop();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() { drop(); }

// Does nothing when no descriptor is held. Setting -1 afterwards makes a second call harmless,
// which matters because the number may by then belong to another file.
void InstanceLock::drop() {
  if (fd_ < 0) return;
  release_instance_lock(fd_);
  ::close(fd_);
  fd_ = -1;
}

void release_instance_lock(int fd) {
  // The lock belongs to the open file description, so an explicit unlock frees it even if a
  // duplicate of the descriptor is still open in a forked child.
  if (::flock(fd, LOCK_UN) != 0) {
    const std::error_code ec(errno, std::generic_category());
    QV_DEBUG(kInstanceLockTarget, "releasing the instance lock", log::display("err", error_text(ec)));
  }
}

std::string_view InstanceClaimError::display() const {
  return kind_ == Kind::AlreadyRunning ? "Quorvane is already running."
                                       : "Could not claim the application data directory.";
}

InstanceClaim claim_data_directory(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) {
    QV_ERROR(kInstanceLockTarget, "could not create the data directory", log::display("err", error_text(ec)),
             log::display("path", data_dir.string()));
    return std::unexpected(InstanceClaimError::io(ec));
  }

  std::filesystem::path path = data_dir / "instance.lock";
  // A file left by an earlier run is simply reused, since the lock and not the file's existence
  // marks the claim. O_CLOEXEC keeps a program started by this process from inheriting the
  // descriptor, and the lock with it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    ec = std::error_code(errno, std::generic_category());
    QV_ERROR(kInstanceLockTarget, "could not open the instance lock", log::display("err", error_text(ec)),
             log::display("path", path.string()));
    return std::unexpected(InstanceClaimError::io(ec));
  }

  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    QV_DEBUG(kInstanceLockTarget, "claimed the data directory", log::display("path", path.string()));
    return InstanceLock(std::move(path), fd);
  }
  // Saved first because close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (err == EWOULDBLOCK) {
    QV_INFO(kInstanceLockTarget, "another instance already holds the data directory",
            log::display("path", path.string()));
    return std::unexpected(InstanceClaimError::already_running());
  }
  ec = std::error_code(err, std::generic_category());
  QV_ERROR(kInstanceLockTarget, "could not lock the data directory", log::display("err", error_text(ec)),
           log::display("path", path.string()));
  return std::unexpected(InstanceClaimError::io(ec));
}

InstanceClaim claim_single_instance(const std::filesystem::path& data_dir, const ClaimTiming& timing) {
  auto now = timing.now ? timing.now : [] { return std::chrono::steady_clock::now(); };
  auto sleep = timing.sleep ? timing.sleep : [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);  // resumes after signals for the rest of the time
  };
  const auto deadline = now() + kWindow;
  while (true) {
    InstanceClaim claim = claim_data_directory(data_dir);
    // Success and Io failures return at once; only a lock held elsewhere is worth waiting for.
    if (claim || claim.error().kind() != InstanceClaimError::Kind::AlreadyRunning) return claim;
    // Tested after the attempt, so there is at least one attempt, and the last failure is the one
    // returned.
    if (now() >= deadline) return claim;
    sleep(kPause);
  }
}

void InstanceLockSlot::put(InstanceLock lock) {
  // Declared outside the block so that a replaced lock is unlocked and closed after the mutex is
  // free.
  std::optional<InstanceLock> previous;
  {
    std::lock_guard guard(mutex_);
    previous = std::exchange(lock_, std::move(lock));
  }
}

bool InstanceLockSlot::holds() const {
  std::lock_guard guard(mutex_);
  return lock_.has_value();
}

void InstanceLockSlot::release() {
  std::optional<InstanceLock> taken;
  {
    std::lock_guard guard(mutex_);
    // Assigning nullopt is what makes holds() return false; an optional that was only moved from
    // would still have a value.
    taken = std::exchange(lock_, std::nullopt);
  }
  // `taken` drops here, outside the mutex.
}

}  // namespace qv
