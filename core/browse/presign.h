// objects_presign_get: a presigned GetObject link for the current version of one object.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"

namespace qv::browse {

inline constexpr std::int64_t kDefaultPresignSecs = 900;
inline constexpr std::int64_t kMaxPresignSecs = 604800;

struct PresignGetRequest {
  std::string account_context_id;
  std::string bucket;
  std::string key;
  std::optional<std::int64_t> expires_in_secs;
};

struct PresignedGetUrl {
  std::string url;
  std::int64_t expires_at = 0;  // Unix milliseconds
};

// Signs for the bucket's learnt region; when none is known, one HeadObject is sent first to
// learn it (its failure only means the account's region is used).
boost::asio::awaitable<std::expected<PresignedGetUrl, CoreError>> presign_get_object(
    std::shared_ptr<s3::S3Clients> clients, PresignGetRequest request);

std::string presigned_get_url_json(const PresignedGetUrl& link);

}  // namespace qv::browse
