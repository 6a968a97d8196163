/*
 * Groups one page of versions and delete markers by key, keeps the strongest entry of each key,
 * and returns a row where a delete marker won. The ordered map supplies both the row order and the
 * greatest key, which the caller passes back as the carried key for the next page.
 */
#include "core/browse/deleted_choice.h"

#include <cstdint>
#include <map>
#include <string_view>

#include "core/s3/s3_times.h"

namespace qv::browse {
namespace {

// version_id is a view into the page's entries, so a Chosen must not outlive them.
struct Chosen {
  std::optional<std::int64_t> time;
  std::string_view version_id;
  bool is_marker = false;
  bool is_latest = false;
};

// With neither entry marked latest, time 2000 beats 1000 and any time beats none; at equal times a
// version beats a marker.
bool beats(const Chosen& challenger, const Chosen& held) {
  if (challenger.is_latest != held.is_latest) return challenger.is_latest;
  if (challenger.time.has_value() != held.time.has_value()) return challenger.time.has_value();
  if (challenger.time && *challenger.time != *held.time) return *challenger.time > *held.time;
  if (challenger.is_marker != held.is_marker) return !challenger.is_marker;
  return false;
}

}  // namespace

DeletedPageRows deleted_rows_of_page(const std::vector<aws::s3::VersionEntry>& entries,
                                     const std::optional<std::string>& carried_key) {
  // std::string_view orders like memcmp: byte for byte, unsigned.
  std::map<std::string_view, Chosen> chosen;
  auto consider = [&](const aws::s3::VersionEntry& e) {
    if (e.key.empty() || e.version_id.empty()) return;
    if (carried_key && e.key == *carried_key) return;
    Chosen c{s3::optional_iso8601_millis(e.last_modified), e.version_id, e.is_delete_marker, e.is_latest};
    auto [it, inserted] = chosen.try_emplace(e.key, c);
    if (!inserted && beats(c, it->second)) it->second = c;
  };
  for (const auto& e : entries) {
    if (!e.is_delete_marker) consider(e);
  }
  for (const auto& e : entries) {
    if (e.is_delete_marker) consider(e);
  }
  DeletedPageRows out;
  for (const auto& [key, c] : chosen) {
    if (c.is_marker) out.rows.push_back(DeletedRow{std::string(key), std::string(c.version_id), c.time});
  }
  // Taken from all decided keys, not just the deleted ones, so a key won by a version here is not
  // judged again by its older entries on the next page.
  if (!chosen.empty()) out.greatest_key = std::string(chosen.rbegin()->first);
  return out;
}

}  // namespace qv::browse
