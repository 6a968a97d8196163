/*
 * Runs a caller's probe on a bucket, follows at most one redirect to another region, and returns
 * the outcome together with a client, so the caller can go on with the one that was redirected to.
 */
#include "core/browse/bucket_region.h"

#include "core/log/log.h"

namespace qv::browse {

// clients and the two log texts are not copied, so they must stay valid until the awaitable has
// finished.
boost::asio::awaitable<BucketRegionProbe> probe_in_bucket_region(s3::S3Clients& clients, s3::S3ClientHandle first,
                                                                 std::string bucket, BucketProbe probe,
                                                                 std::string_view log_target,
                                                                 std::string_view followed) {
  auto first_op = probe(first);
  auto probed = co_await std::move(first_op);
  if (probed) {
    clients.remember_bucket_region(first.account_context_id, bucket, first.region);
    co_return BucketRegionProbe{std::move(first), std::move(probed)};
  }
  const auto* redirect = probed.error().get_if<errors::RegionRedirect>();
  // A redirect that names no region, or the one just tried, gives nowhere new to go, so the first
  // error stands.
  if (!redirect || !redirect->region || *redirect->region == first.region)
    co_return BucketRegionProbe{std::move(first), std::move(probed)};
  const std::string region = *redirect->region;
  QV_INFO(log_target, followed, log::field("bucket", bucket), log::field("from", first.region),
          log::field("to", region));
  // Remembered before the second probe, so the region is kept even if that probe fails.
  clients.remember_bucket_region(first.account_context_id, bucket, region);
  auto moved = clients.s3_client_for_region(first.account_context_id, region, s3::ClientKind::Browse);
  if (!moved) co_return BucketRegionProbe{std::move(first), std::unexpected(std::move(moved.error()))};
  auto second_op = probe(*moved);
  auto second = co_await std::move(second_op);
  co_return BucketRegionProbe{std::move(*moved), std::move(second)};
}

}  // namespace qv::browse
