// Ends every request sent under it, those in flight and those still to come: a cancelled
// transfer's request is aborted at once instead of waiting for a server that holds it. A pause
// aborts those in flight only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace qv::aws::http {

class RequestStop : public std::enable_shared_from_this<RequestStop> {
 public:
  // Unregisters its hook when destroyed.
  class Watch {
   public:
    Watch() = default;
    Watch(std::weak_ptr<RequestStop> stop, std::uint64_t id) : stop_(std::move(stop)), id_(id) {}
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

   private:
    void reset();
    std::weak_ptr<RequestStop> stop_;
    std::uint64_t id_ = 0;
  };

  // Thread-safe. Runs every watching hook once, outside the lock; never undone.
  void stop();
  bool stopped() const;
  // Thread-safe. Runs every watching hook once, as stop() does; the requests sent after it run on.
  void pause();
  // How many pauses came so far: a request that failed while this moved was ended by a pause.
  std::uint64_t pauses() const;
  // Runs `hook` at once when already stopped (and watches nothing), else when stop() or pause()
  // is called.
  Watch watch(std::function<void()> hook);

 private:
  void unwatch(std::uint64_t id);
  void end_watched(bool for_good);

  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::uint64_t pauses_ = 0;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> hooks_;
};

}  // namespace qv::aws::http
