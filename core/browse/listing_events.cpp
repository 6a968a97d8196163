#include "core/browse/listing_events.h"

#include <charconv>

#include "core/errors/core_error_json.h"
#include "base/json/writer.h"

namespace qv::browse {
namespace {

// Keys may hold any bytes; the channel carries UTF-8 text, so bad sequences become U+FFFD
// (the writer replaces them as it escapes).
void put(std::string& out, std::string_view text) { json::append_json_string(out, text); }

template <class T>
void append_number(std::string& out, T v) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  out.append(digits, end);
}

class Writer {
 public:
  explicit Writer(std::string_view event) {
    out_ = "{\"event\":";
    put(out_, event);
  }
  Writer& name(std::string_view n) {
    out_ += ',';
    put(out_, n);
    out_ += ':';
    return *this;
  }
  Writer& str(std::string_view n, std::string_view v) {
    name(n);
    put(out_, v);
    return *this;
  }
  template <class T>
  Writer& num(std::string_view n, T v) {
    name(n);
    append_number(out_, v);
    return *this;
  }
  std::string& raw() { return out_; }
  std::string finish() {
    out_ += '}';
    return std::move(out_);
  }

 private:
  std::string out_;
};

void append_optional_string(std::string& out, const std::optional<std::string>& v) {
  if (v)
    put(out, *v);
  else
    out += "null";
}

void append_optional_int(std::string& out, const std::optional<std::int64_t>& v) {
  if (v)
    append_number(out, *v);
  else
    out += "null";
}

// A folder of a page is its prefix text.
void append_row(std::string& out, const std::string& prefix) { put(out, prefix); }

void append_row(std::string& out, const ObjectRow& row) {
  out += "{\"key\":";
  put(out, row.key);
  out += ",\"size\":";
  append_number(out, row.size);
  out += ",\"lastModified\":";
  append_optional_int(out, row.last_modified);
  out += ",\"etag\":";
  append_optional_string(out, row.etag);
  out += ",\"storageClass\":";
  append_optional_string(out, row.storage_class);
  out += '}';
}

void append_row(std::string& out, const DeletedRow& row) {
  out += "{\"key\":";
  put(out, row.key);
  out += ",\"versionId\":";
  put(out, row.version_id);
  out += ",\"deletedAt\":";
  append_optional_int(out, row.deleted_at);
  out += '}';
}

template <class Row>
void append_rows(Writer& w, std::string_view name, const std::vector<Row>& rows) {
  w.name(name);
  auto& out = w.raw();
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    append_row(out, rows[i]);
  }
  out += ']';
}

// The members every event of either listing starts with.
Writer event_start(std::string_view event, const std::string& listing_id, const std::string& account_context_id) {
  Writer w(event);
  w.str("listingId", listing_id).str("accountContextId", account_context_id);
  return w;
}

// A page of either listing: its folders, then its rows under `rows_name`.
template <class Page, class Row>
std::string page_json(const Page& e, std::string_view rows_name, const std::vector<Row>& rows) {
  Writer w = event_start("Page", e.listing_id, e.account_context_id);
  w.num("seq", e.seq);
  append_rows(w, "prefixes", e.prefixes);
  append_rows(w, rows_name, rows);
  return w.finish();
}

std::string failed_json(const listing_event::Failed& e) {
  Writer w = event_start("Failed", e.listing_id, e.account_context_id);
  w.name("error");
  serialize_core_error(e.error, w.raw());
  return w.finish();
}

struct ListingJson {
  std::string operator()(const listing_event::Page& e) const { return page_json(e, "objects", e.objects); }
  std::string operator()(const listing_event::Done& e) const {
    Writer w = event_start("Done", e.listing_id, e.account_context_id);
    w.num("totalObjects", e.total_objects).num("totalPrefixes", e.total_prefixes);
    return w.finish();
  }
  std::string operator()(const listing_event::Failed& e) const { return failed_json(e); }
};

struct DeletedJson {
  std::string operator()(const deleted_event::Page& e) const { return page_json(e, "deleted", e.deleted); }
  std::string operator()(const deleted_event::Done& e) const {
    Writer w = event_start("Done", e.listing_id, e.account_context_id);
    w.num("totalDeleted", e.total_deleted).name("truncated");
    w.raw() += e.truncated ? "true" : "false";
    return w.finish();
  }
  std::string operator()(const deleted_event::Failed& e) const { return failed_json(e); }
};

}  // namespace

std::string listing_event_json(const ListingEvent& event) { return std::visit(ListingJson{}, event); }
std::string deleted_listing_event_json(const DeletedListingEvent& event) { return std::visit(DeletedJson{}, event); }

bool send_event(const EventSink& sink, const ListingEvent& event) {
  return sink && sink(listing_event_json(event));
}
bool send_event(const EventSink& sink, const DeletedListingEvent& event) {
  return sink && sink(deleted_listing_event_json(event));
}

CoreError listing_cancelled() { return CoreError::cancelled("The listing was cancelled."); }

}  // namespace qv::browse
