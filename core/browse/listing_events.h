// The events of object and deleted-object listings and their JSON text, member by member.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/errors/core_error.h"

namespace qv::browse {

// Hands one event's text to the front end's channel; false once the channel refuses it.
using EventSink = std::function<bool(std::string json)>;

struct ObjectRow {
  std::string key;
  std::uint64_t size = 0;
  std::optional<std::int64_t> last_modified;
  std::optional<std::string> etag;
  std::optional<std::string> storage_class;
};

namespace listing_event {
struct Page {
  std::string listing_id;
  std::string account_context_id;
  std::uint32_t seq = 0;
  std::vector<std::string> prefixes;
  std::vector<ObjectRow> objects;
};
struct Done {
  std::string listing_id;
  std::string account_context_id;
  std::uint64_t total_objects = 0;
  std::uint64_t total_prefixes = 0;
};
struct Failed {
  std::string listing_id;
  std::string account_context_id;
  CoreError error;
};
}  // namespace listing_event
using ListingEvent = std::variant<listing_event::Page, listing_event::Done, listing_event::Failed>;

struct DeletedRow {
  std::string key;
  std::string version_id;
  std::optional<std::int64_t> deleted_at;
};

namespace deleted_event {
struct Page {
  std::string listing_id;
  std::string account_context_id;
  std::uint32_t seq = 0;
  std::vector<std::string> prefixes;
  std::vector<DeletedRow> deleted;
};
struct Done {
  std::string listing_id;
  std::string account_context_id;
  std::uint64_t total_deleted = 0;
  bool truncated = false;
};
using Failed = listing_event::Failed;
}  // namespace deleted_event
using DeletedListingEvent = std::variant<deleted_event::Page, deleted_event::Done, deleted_event::Failed>;

std::string listing_event_json(const ListingEvent& event);
std::string deleted_listing_event_json(const DeletedListingEvent& event);

// The text of the event handed to the sink; false when the sink refused it.
bool send_event(const EventSink& sink, const ListingEvent& event);
bool send_event(const EventSink& sink, const DeletedListingEvent& event);

// The error every cancelled listing ends with.
CoreError listing_cancelled();

}  // namespace qv::browse
