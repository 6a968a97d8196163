// Window drops: the events the front end's drop channels receive, and their listener list.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/transfer/grants/grants.h"

namespace qv::transfer {

struct DropHover {};
struct DropDropped {
  std::vector<Grant> grants;
  std::uint32_t rejected = 0;
};
struct DropCancelled {};
using DropEvent = std::variant<DropHover, DropDropped, DropCancelled>;

// {"event":"Hover"}, {"event":"Dropped","grants":[...],"rejected":n}, {"event":"Cancelled"}.
std::string drop_event_json(const DropEvent& event);

class DropListener {
 public:
  virtual ~DropListener() = default;
  // False when the event could not be delivered; the listener is then dropped.
  virtual bool send(DropEvent event) = 0;
};

// A listener that posts each event's JSON text; the shell adapts its IPC channel to it.
class JsonSink {
 public:
  virtual ~JsonSink() = default;
  virtual bool post(std::string json) = 0;
};
std::shared_ptr<DropListener> make_channel_listener(std::shared_ptr<JsonSink> sink);

// The drop listeners, next to the grant table the drops register in. No size limit.
class DropListeners {
 public:
  explicit DropListeners(std::shared_ptr<GrantTable> grants);
  const std::shared_ptr<GrantTable>& grants() const { return grants_; }
  void subscribe(std::shared_ptr<DropListener> listener);
  // Sends a copy to every listener in order, under the list's lock; failed ones leave the list.
  void broadcast(const DropEvent& event);
  std::size_t size() const;

 private:
  std::shared_ptr<GrantTable> grants_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<DropListener>> listeners_;
};

inline void broadcast_drop_event(DropListeners& list, const DropEvent& event) { list.broadcast(event); }
// What fs_subscribe_drops does: no snapshot, no replay.
inline void fs_subscribe_drops(DropListeners& list, std::shared_ptr<DropListener> listener) {
  list.subscribe(std::move(listener));
}

// The task of one drop: Read grants for the paths, then a Dropped event to every listener.
// `not_local` items of the drop named no local file; they count as rejected.
boost::asio::awaitable<void> on_files_dropped(std::shared_ptr<DropListeners> drops,
                                              std::vector<std::filesystem::path> paths, std::uint32_t not_local = 0);

}  // namespace qv::transfer
