// A bucket's own region found by a probe: the account's client for the bucket first, and once
// more, when the service redirects the probe, a client of the region it names.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::browse {

using BucketProbe = std::function<boost::asio::awaitable<std::expected<void, CoreError>>(const s3::S3ClientHandle&)>;

struct BucketRegionProbe {
  s3::S3ClientHandle client;  // the client of the last probe
  std::expected<void, CoreError> probed;
};

// A first success remembers the client's region. A RegionRedirect naming another region is
// logged as `followed` {bucket, from, to} under `log_target`, remembered, and probed once more
// with that region's client; that answer stands, without a further redirect.
boost::asio::awaitable<BucketRegionProbe> probe_in_bucket_region(s3::S3Clients& clients, s3::S3ClientHandle first,
                                                                 std::string bucket, BucketProbe probe,
                                                                 std::string_view log_target,
                                                                 std::string_view followed);

}  // namespace qv::browse
