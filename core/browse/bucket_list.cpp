/*
 * Lists an account's buckets with their regions and creation times. It collects the ListBuckets
 * pages, drops entries without a name, looks up missing regions in concurrent batches and passes
 * the regions it knows to the shared clients. A failure to resolve the account, get a client or
 * read a page fails the whole listing, while a failed region lookup only leaves that row without a
 * region.
 */
#include "core/browse/bucket_list.h"

#include <boost/asio/this_coro.hpp>

#include "base/async/task_set.h"
#include "base/json/stream_writer.h"
#include "core/aws/error_mapping.h"
#include "core/log/log.h"
#include "core/s3/s3_times.h"
#include "core/validate/request_fields.h"
#include "platform/aws/s3/s3_buckets.h"

namespace qv::browse {
namespace {

namespace asio = boost::asio;
using Lookups = std::vector<std::optional<std::string>>;

// The region a GetBucketLocation answer names, or none for any failure or unusable text.
asio::awaitable<void> s3_get_bucket_location(std::shared_ptr<const aws::AwsClient> client, std::string bucket,
                                             std::shared_ptr<Lookups> results, std::size_t slot) {
  // The coroutine holds its arguments by value because it runs on after the statement that spawned
  // it. Each task writes only its own slot, and a failed lookup leaves that slot empty.
  auto op = aws::s3::get_bucket_location(*client, std::move(bucket));
  auto answer = co_await std::move(op);
  if (!answer) co_return;
  // S3 reports buckets in us-east-1 with an empty location constraint.
  std::string region = answer->location_constraint.empty() ? "us-east-1" : answer->location_constraint;
  if (!validate::validate_region_name(region)) co_return;
  (*results)[slot] = std::move(region);
}

}  // namespace

asio::awaitable<std::expected<std::vector<BucketSummary>, CoreError>> list_buckets_with_regions(
    std::shared_ptr<s3::S3Clients> clients, std::string account_context_id, BucketListLimits limits) {
  auto connection = clients->resolver().resolve_account_context(account_context_id);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  auto handle = clients->get_or_build_s3_client(*connection, connection->region, s3::ClientKind::Browse);
  if (!handle) co_return std::unexpected(std::move(handle.error()));

  std::vector<aws::s3::BucketEntry> entries;
  std::optional<std::string> token;
  for (int page = 1;; ++page) {
    aws::s3::ListBucketsRequest request;
    request.continuation_token = token;
    auto op = aws::s3::list_buckets(*handle->client, std::move(request));
    auto answer = co_await std::move(op);
    if (!answer) co_return std::unexpected(aws_errors::map_s3_sdk_error("ListBuckets", answer.error(), {}));
    for (auto& b : answer->buckets) entries.push_back(std::move(b));
    // A token equal to the one just sent would fetch the same page again without end, so it counts
    // as the end of the list.
    if (!answer->continuation_token || answer->continuation_token == token) break;
    token = std::move(answer->continuation_token);
    // The page is already stored at this point: with a limit of 1000, page 1000 is kept and later
    // ones are left out without an error. Even a limit of 0 reads one page.
    if (page >= limits.max_pages) break;
  }

  std::vector<BucketSummary> rows;
  rows.reserve(entries.size());
  for (auto& e : entries) {
    // The list layer reads a Bucket without Name as the empty text; a real name is never empty.
    if (e.name.empty()) continue;
    rows.push_back(BucketSummary{std::move(e.name), std::move(e.region), s3::optional_iso8601_millis(e.creation_date)});
  }

  std::vector<std::size_t> unplaced;
  // The cap counts lookups, not rows. Buckets without a region beyond it stay in the list with
  // none.
  for (std::size_t i = 0; i < rows.size() && unplaced.size() < limits.max_region_lookups; ++i) {
    if (!rows[i].region) unplaced.push_back(i);
  }
  const auto executor = co_await asio::this_coro::executor;
  // The minimum of 1 keeps a batch size of 0 from repeating the same start forever. With 20
  // unplaced buckets and batches of 8, the ranges start at 0, 8 and 16, and the last holds 4.
  for (std::size_t start = 0; start < unplaced.size(); start += std::max<std::size_t>(limits.lookup_batch, 1)) {
    const std::size_t end = std::min(unplaced.size(), start + std::max<std::size_t>(limits.lookup_batch, 1));
    // Shared with the tasks, so the slots live as long as any task that may write to them.
    auto results = std::make_shared<Lookups>(end - start);
    {
      async::TaskSet batch(executor);
      for (std::size_t i = start; i < end; ++i)
        batch.spawn(s3_get_bucket_location(handle->client, rows[unplaced[i]].name, results, i - start));
      // Waiting here keeps the batches from overlapping and has to come before the slots are read
      // below.
      auto waited = co_await batch.wait_all();
      (void)waited;
    }
    for (std::size_t i = start; i < end; ++i) {
      if ((*results)[i - start]) rows[unplaced[i]].region = std::move((*results)[i - start]);
    }
  }

  // Covers regions from the listing as well as those just looked up.
  for (const auto& row : rows) {
    if (row.region) clients->remember_bucket_region(account_context_id, row.name, *row.region);
  }
  QV_INFO("quorvane_core::browse", "listed buckets", log::field("account_context_id", account_context_id),
          log::field("buckets", rows.size()));
  co_return rows;
}

std::string bucket_summaries_json(const std::vector<BucketSummary>& rows) {
  std::string out;
  // The writer fills out, which is complete JSON only once the array is closed.
  json::StreamWriter w(out);
  w.begin_array();
  for (const BucketSummary& row : rows) {
    w.begin_object().member("name", row.name).member("region", row.region).member("createdAt", row.created_at);
    w.end_object();
  }
  w.end_array();
  return out;
}

}  // namespace qv::browse
