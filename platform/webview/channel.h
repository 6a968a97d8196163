#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace qv::webview {

// Alive from a page's load until it is navigated away, reloaded or its process dies.
class PageLife {
 public:
  bool alive() const { return alive_.load(); }
  void end() { alive_.store(false); }

 private:
  std::atomic<bool> alive_{true};
};

// Carries one envelope text to the page; must not block (it only queues).
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void deliver(std::uint64_t channel_id, const std::string& page_id, std::string envelope) = 0;
};

enum class ChannelError { PageGone, Ended, NotJson };

// "__CHANNEL__:<id>" as the page sends it; none for any other text.
std::optional<std::uint64_t> parse_channel_reference(std::string_view reference);

// A copyable native handle to one page channel. Sends never block; every message gets the
// next index, and the end mark carries the count of messages sent before it.
class Channel {
 public:
  Channel(std::uint64_t id, std::string page_id, std::shared_ptr<const PageLife> page,
          std::shared_ptr<ChannelSink> sink);

  std::uint64_t id() const;
  std::expected<void, ChannelError> send(const nlohmann::json& message) const;
  // A message already written as JSON text; refused when it is not JSON.
  std::expected<void, ChannelError> send_json_text(std::string_view message) const;
  std::expected<void, ChannelError> end() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::webview
