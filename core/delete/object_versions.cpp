/*
 * Lists the versions and delete markers of one object key and turns them into a JSON reply. The
 * listing validates its input, fetches a first page, retries once if the error names another
 * region, then alternates between taking rows from a page and working out where the next one
 * starts. Rows gather unsorted across pages and are sorted once at the end, before the surplus is
 * cut, so the order of those two steps decides which rows survive. A failure on any page returns
 * an error and drops the rows gathered so far.
 */
#include "core/delete/object_versions.h"

#include <algorithm>

#include "base/json/stream_writer.h"
#include "core/aws/error_mapping.h"
#include "core/log/log.h"
#include "core/redact/redact.h"
#include "core/s3/s3_times.h"
#include "core/validate/request_fields.h"
#include "platform/aws/s3/s3_list.h"

namespace qv::del {
namespace {

namespace asio = boost::asio;
using aws::s3::ListObjectVersionsResult;
constexpr std::string_view kObjectVersionsTarget = "quorvane_core::delete::versions";

// The place where the next page starts. Equality is needed to notice a service that hands back the
// same place twice.
struct Markers {
  std::string key;
  std::optional<std::string> version_id;
  bool operator==(const Markers&) const = default;
};

using Page = std::expected<ListObjectVersionsResult, CoreError>;

// A coroutine that takes its arguments by reference, so the caller must keep them alive until the
// await ends. Without markers the listing starts at the beginning.
asio::awaitable<Page> list_versions_page(const s3::S3ClientHandle& handle, const ListVersionsRequest& request,
                                         const std::optional<Markers>& markers, const VersionsLimits& limits) {
  aws::s3::ListObjectVersionsRequest r;
  r.bucket = request.bucket;
  // A prefix also matches longer keys: "a.txt" brings in "a.txt.bak" too, which is why take_rows
  // compares whole keys.
  r.prefix = request.key;
  r.max_keys = limits.page_size;
  if (markers) {
    r.key_marker = markers->key;
    r.version_id_marker = markers->version_id;
  }
  auto op = aws::s3::list_object_versions(*handle.client, std::move(r));
  auto page = co_await std::move(op);
  if (!page)
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("ListObjectVersions", page.error(), {.bucket = request.bucket}));
  co_return std::move(*page);
}

std::optional<Markers> next_version_markers(const ListObjectVersionsResult& page) {
  // A truncated page without a usable key marker counts as the last one, since there is no place
  // to continue from.
  if (!page.is_truncated || !page.next_key_marker || page.next_key_marker->empty()) return std::nullopt;
  std::optional<std::string> vid = page.next_version_id_marker;
  // An empty version marker is treated as absent, so both forms compare equal.
  if (vid && vid->empty()) vid.reset();
  return Markers{*page.next_key_marker, std::move(vid)};
}

// Takes the page's entries of the key; true when it reached another key.
bool take_rows(const ListObjectVersionsResult& page, const std::string& key, std::vector<VersionRow>& rows) {
  bool other_key = false;
  // Versions are taken in the first pass and delete markers in the second. sort_rows later mixes
  // the two kinds.
  for (bool markers : {false, true}) {
    for (const auto& e : page.entries) {
      if (e.is_delete_marker != markers || e.key.empty()) continue;
      if (e.key != key) {
        // The scan goes on after a foreign key, so later entries of the wanted key in this page
        // are still taken.
        other_key = true;
        continue;
      }
      if (e.version_id.empty()) continue;
      VersionRow row;
      row.key = e.key;
      row.version_id = e.version_id;
      row.is_latest = e.is_latest;
      row.is_delete_marker = markers;
      if (e.last_modified) row.last_modified = s3::iso8601_millis(*e.last_modified);
      // Delete markers keep size 0 and leave the etag and storage class absent.
      if (!markers) {
        row.size = e.size;
        row.etag = e.etag;
        row.storage_class = e.storage_class;
      }
      rows.push_back(std::move(row));
    }
  }
  return other_key;
}

// Latest row first, then dated rows from new to old, then undated ones. Times 100, 300 and none,
// with a latest row at 200, come out as 200, 300, 100, none. Equal times fall back to the version
// id, which keeps the order repeatable.
void sort_rows(std::vector<VersionRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const VersionRow& a, const VersionRow& b) {
    if (a.is_latest != b.is_latest) return a.is_latest;
    if (a.last_modified.has_value() != b.last_modified.has_value()) return a.last_modified.has_value();
    if (a.last_modified && *a.last_modified != *b.last_modified) return *a.last_modified > *b.last_modified;
    return a.version_id < b.version_id;
  });
}

}  // namespace

asio::awaitable<std::expected<ObjectVersions, CoreError>> list_object_versions(std::shared_ptr<s3::S3Clients> clients,
                                                                               ListVersionsRequest request,
                                                                               VersionsLimits limits) {
  if (auto ok = validate::validate_bucket_name(request.bucket); !ok) co_return std::unexpected(std::move(ok.error()));
  if (auto ok = validate::validate_object_key(request.key); !ok) co_return std::unexpected(std::move(ok.error()));
  auto handle = clients->s3_client_for_bucket(request.account_context_id, request.bucket, s3::ClientKind::Browse);
  if (!handle) co_return std::unexpected(std::move(handle.error()));

  auto first_op = list_versions_page(*handle, request, std::nullopt, limits);
  Page page = co_await std::move(first_op);
  if (!page) {
    const auto* redirect = page.error().get_if<errors::RegionRedirect>();
    // Without a region in the redirect there is nowhere to retry, so the error goes back as it is.
    if (!redirect || !redirect->region) co_return std::unexpected(std::move(page.error()));
    const std::string region = *redirect->region;
    QV_INFO(kObjectVersionsTarget, "listing versions in the bucket's region", log::field("bucket", request.bucket),
            log::field("from", handle->region), log::field("to", region));
    clients->remember_bucket_region(request.account_context_id, request.bucket, region);
    handle = clients->s3_client_for_region(request.account_context_id, region, s3::ClientKind::Browse);
    if (!handle) co_return std::unexpected(std::move(handle.error()));
    auto again_op = list_versions_page(*handle, request, std::nullopt, limits);
    page = co_await std::move(again_op);
    if (!page) co_return std::unexpected(std::move(page.error()));
  }
  // Reached after a successful first page, so the region recorded is the one that answered.
  clients->remember_bucket_region(request.account_context_id, request.bucket, handle->region);

  std::vector<VersionRow> rows;
  std::optional<Markers> previous;
  // Starts true so that the exits for too many rows and for the page budget need not set it.
  bool truncated = true;
  for (std::uint32_t pages = 1;; ++pages) {
    const bool other_key = take_rows(*page, request.key, rows);
    const auto next = next_version_markers(*page);
    if (rows.size() > limits.max_rows) break;
    // Exactly full: more rows may exist only if the next page would still start at this key.
    if (rows.size() == limits.max_rows) {
      truncated = next && next->key == request.key;
      break;
    }
    // S3 lists keys in order and a key sorts before longer ones that begin with it, so reaching
    // another key means this one is finished.
    if (other_key || !next || next->key != request.key) {
      truncated = false;
      break;
    }
    // Following the same marker again would fetch the same page and duplicate its rows.
    if (previous && *next == *previous)
      co_return std::unexpected(CoreError::internal("The service repeated a listing page marker."));
    // The count includes the first page: with a limit of 16, no seventeenth request is sent.
    if (pages >= limits.max_pages) {
      QV_INFO(kObjectVersionsTarget, "stopped listing versions at the page budget; reporting truncated",
              log::field("bucket", request.bucket), log::field("pages", pages));
      break;
    }
    // Must follow the comparison above, or every marker would equal itself.
    previous = next;
    auto next_op = list_versions_page(*handle, request, previous, limits);
    page = co_await std::move(next_op);
    if (!page) co_return std::unexpected(std::move(page.error()));
  }

  sort_rows(rows);
  if (rows.size() > limits.max_rows) rows.resize(limits.max_rows);
  // Counted after the cut, so the logged numbers match the reply.
  const auto markers = std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.is_delete_marker; });
  QV_INFO(kObjectVersionsTarget, "listed an object's versions",
          log::field("account_context_id", request.account_context_id), log::field("bucket", request.bucket),
          log::field("versions", rows.size()), log::field("delete_markers", static_cast<std::uint64_t>(markers)),
          log::field("truncated", truncated));
  QV_DEBUG(kObjectVersionsTarget, "listed versions for a key", log::field("key", redact_excerpt(request.key)));
  co_return ObjectVersions{std::move(rows), truncated};
}

// Keeps the order of the rows it is given. Delete markers get a size member too, with the value 0.
std::string object_versions_json(const ObjectVersions& versions) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_object().key("versions").begin_array();
  for (const VersionRow& r : versions.versions) {
    w.begin_object()
        .member("key", r.key)
        .member("versionId", r.version_id)
        .member("isLatest", r.is_latest)
        .member("isDeleteMarker", r.is_delete_marker)
        .member("size", r.size)
        .member("lastModified", r.last_modified)
        .member("etag", r.etag)
        .member("storageClass", r.storage_class)
        .end_object();
  }
  w.end_array().member("truncated", versions.truncated).end_object();
  return out;
}

}  // namespace qv::del
