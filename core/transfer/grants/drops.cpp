/*
 * Carries a window drop from raw paths to the subscribed listeners. The drop task registers the
 * paths as Read grants in the table held by the listener list, turns the entries into records with
 * text paths, and broadcasts one event. A channel listener writes that event as JSON and posts it
 * to its sink. A listener whose send fails leaves the list during that same broadcast.
 */
#include "core/transfer/grants/drops.h"

#include "base/json/stream_writer.h"
#include "core/log/log.h"
#include "core/transfer/grants/grants_json.h"
#include "core/transfer/grants/grants_register.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kDropsTarget = "quorvane_core::transfer::drops";

class ChannelListener final : public DropListener {
 public:
  explicit ChannelListener(std::shared_ptr<JsonSink> sink) : sink_(std::move(sink)) {}
  // A null sink counts as a failed delivery, so the next broadcast removes this listener.
  bool send(DropEvent event) override { return sink_ && sink_->post(drop_event_json(event)); }

 private:
  std::shared_ptr<JsonSink> sink_;
};

}  // namespace

std::string drop_event_json(const DropEvent& event) {
  std::string out;
  json::StreamWriter w(out);
  if (std::holds_alternative<DropHover>(event)) {
    w.begin_object().member("event", "Hover").end_object();
    return out;
  }
  if (std::holds_alternative<DropCancelled>(event)) {
    w.begin_object().member("event", "Cancelled").end_object();
    return out;
  }
  const auto& dropped = std::get<DropDropped>(event);
  w.begin_object().member("event", "Dropped").key("grants");
  // The key written just before leaves the writer expecting a value, which this array must supply
  // before the next member.
  write_grant_list_json(w, dropped.grants);
  w.member("rejected", dropped.rejected).end_object();
  return out;
}

std::shared_ptr<DropListener> make_channel_listener(std::shared_ptr<JsonSink> sink) {
  return std::make_shared<ChannelListener>(std::move(sink));
}

DropListeners::DropListeners(std::shared_ptr<GrantTable> grants) : grants_(std::move(grants)) {}

void DropListeners::subscribe(std::shared_ptr<DropListener> listener) {
  std::lock_guard lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void DropListeners::broadcast(const DropEvent& event) {
  std::vector<std::shared_ptr<DropListener>> gone;
  {
    // Held across the sends so that broadcasts and subscriptions never interleave.
    std::lock_guard lock(mutex_);
    // Survivors are moved over in order, so delivery keeps following the order of subscription.
    // The mutex is not recursive: a send must not call back into this list.
    std::vector<std::shared_ptr<DropListener>> kept;
    kept.reserve(listeners_.size());
    for (auto& listener : listeners_) {
      if (listener->send(event)) {
        kept.push_back(std::move(listener));
      } else {
        gone.push_back(std::move(listener));
      }
    }
    listeners_ = std::move(kept);
  }
  // Released outside the lock: a listener's destructor may do anything.
}

std::size_t DropListeners::size() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

boost::asio::awaitable<void> on_files_dropped(std::shared_ptr<DropListeners> drops,
                                              std::vector<std::filesystem::path> paths, std::uint32_t not_local) {
  std::shared_ptr<GrantTable> table = drops->grants();
  DroppedGrants registered = co_await register_dropped_paths(std::move(table), std::move(paths));
  DropDropped dropped;
  // Saturating sum, tested by subtraction because adding first could wrap. With not_local 3 and
  // rejected UINT32_MAX - 1, the limit is UINT32_MAX - 3, the test holds and the count becomes
  // UINT32_MAX.
  dropped.rejected = registered.rejected > UINT32_MAX - not_local ? UINT32_MAX : registered.rejected + not_local;
  dropped.grants.reserve(registered.entries.size());
  for (const GrantEntry& entry : registered.entries) dropped.grants.push_back(grant_record(entry));
  QV_DEBUG(kDropsTarget, "items dropped on the window", log::field("granted", dropped.grants.size()),
           log::field("rejected", dropped.rejected));
  // Sent even when no path was granted, so that listeners still learn the rejected count. The log
  // line above has to come first, as this move empties the grants.
  DropEvent event = std::move(dropped);
  drops->broadcast(event);
}

}  // namespace qv::transfer
