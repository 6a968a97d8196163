// The HeadObjects of a copy plan's selected keys, a bounded number at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::aws::s3 {
struct ObjectInfo;
}

namespace qv::copy {

struct HeadedCopySource {
  std::uint64_t size = 0;
  bool unavailable = false;
};

// SSE-C, or archived and not restored.
bool copy_source_unavailable(const aws::s3::ObjectInfo& info);

// One answer per key, in the order of `keys`. At most `pool` requests run at once; after a
// failure no further key is asked for, and the failure of the first failed key in `keys` order
// is returned. A bare 400 behind which a one-byte GetObject finds an SSE-C object (the service
// refuses HEAD on one without its key) counts the key as unavailable instead.
boost::asio::awaitable<std::expected<std::vector<HeadedCopySource>, CoreError>> head_copy_sources(
    s3::S3ClientHandle client, std::string bucket, std::vector<std::string> keys, std::size_t pool);

}  // namespace qv::copy
