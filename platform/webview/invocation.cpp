/*
 * Opens channels to the page that made a call, and keeps command handlers by name.
 */
#include "platform/webview/invocation.h"

namespace qv::webview {

std::optional<Channel> Invocation::channel(std::string_view reference) const {
  const auto id = parse_channel_reference(reference);
  if (!id || !page || !channel_sink) return std::nullopt;
  return Channel(*id, page_id, page, channel_sink);
}

void CommandTable::add(std::string name, CommandHandler handler) {
  // A name added again replaces its handler, so names stay unique.
  for (auto& entry : entries_) {
    if (entry.first == name) {
      entry.second = std::move(handler);
      return;
    }
  }
  entries_.emplace_back(std::move(name), std::move(handler));
}

const CommandHandler* CommandTable::find(std::string_view name) const {
  for (const auto& entry : entries_) {
    // Points into the vector, so it is valid only until the next add.
    if (entry.first == name) return &entry.second;
  }
  return nullptr;
}

}  // namespace qv::webview
