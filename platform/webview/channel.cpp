/*
 * Numbers the messages of a page channel and passes them to a sink as JSON envelopes. Copies of a
 * Channel share one State, so the index, the end mark and the lock are common to them all,
 * whichever thread they are used from. Both kinds of send and the end mark go through post, which
 * refuses once the channel has ended or its page is gone.
 */
#include "platform/webview/channel.h"

#include <charconv>
#include <mutex>

#include <nlohmann/json.hpp>

namespace qv::webview {

// The constructor sets id, page_id, page and sink, and they are only read afterwards; the mutex is
// there for next_index and ended.
struct Channel::State {
  std::uint64_t id;
  std::string page_id;
  std::shared_ptr<const PageLife> page;
  std::shared_ptr<ChannelSink> sink;
  std::mutex mutex;
  std::uint64_t next_index = 0;
  bool ended = false;

  // The index is taken and the envelope queued under one lock, so queue order is index order.
  std::expected<void, ChannelError> post(std::string_view message, bool end_mark) {
    std::lock_guard lock(mutex);
    if (ended) return std::unexpected(ChannelError::Ended);
    if (!page->alive()) return std::unexpected(ChannelError::PageGone);
    std::string envelope = "{\"index\":" + std::to_string(next_index);
    // After two messages the end envelope is {"index":2,"end":true}, which tells the page how many
    // to wait for.
    if (end_mark) {
      envelope += ",\"end\":true}";
      ended = true;
    } else {
      envelope += ",\"message\":";
      envelope += message;
      envelope += "}";
      ++next_index;
    }
    // Runs with the lock held, so a sink must not call back into the same channel: the mutex is
    // not recursive.
    sink->deliver(id, page_id, std::move(envelope));
    return {};
  }
};

std::optional<std::uint64_t> parse_channel_reference(std::string_view reference) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!reference.starts_with(kPrefix)) return std::nullopt;
  const auto digits = reference.substr(kPrefix.size());
  std::uint64_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole rest must be digits: "12" gives 12, "12x" stops before the end, and a number beyond
  // 64 bits sets ec.
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

Channel::Channel(std::uint64_t id, std::string page_id, std::shared_ptr<const PageLife> page,
                 std::shared_ptr<ChannelSink> sink)
    : state_(std::make_shared<State>()) {
  state_->id = id;
  state_->page_id = std::move(page_id);
  state_->page = std::move(page);
  state_->sink = std::move(sink);
}

std::uint64_t Channel::id() const { return state_->id; }

std::expected<void, ChannelError> Channel::send(const nlohmann::json& message) const {
  return state_->post(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), false);
}

std::expected<void, ChannelError> Channel::send_json_text(std::string_view message) const {
  // post splices the text into the envelope unquoted, so a malformed message would break the whole
  // envelope.
  if (!nlohmann::json::accept(message)) return std::unexpected(ChannelError::NotJson);
  return state_->post(message, false);
}

std::expected<void, ChannelError> Channel::end() const { return state_->post({}, true); }

}  // namespace qv::webview
