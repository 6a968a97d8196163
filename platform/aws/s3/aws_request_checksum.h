// Checksums in the request path: the x-amz-checksum-* value of a request body, worked out in
// one pass before the request is sent, and the same digest over an answer's body as it streams
// into a sink.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/aws/http/http_response_sink.h"
#include "platform/aws/s3/aws_failure.h"
#include "platform/checksum/checksum.h"

namespace qv::aws {

// "CRC32", "CRC32C", "CRC64NVME" or "SHA256" (any case); none for anything else.
std::optional<checksum::Algorithm> checksum_algorithm_named(std::string_view name);
// "x-amz-checksum-crc32" and so on.
std::string_view checksum_header(checksum::Algorithm algorithm);

// The base64 digest of the whole body. A streamed body is read once from its start on the
// blocking pool (inline when the executor has none) and rewound for sending.
boost::asio::awaitable<std::expected<std::string, AwsFailure>> body_checksum(const http::RequestBody& body,
                                                                             checksum::Algorithm algorithm);

// Passes the answer on to `inner` and digests every byte `inner` took. When the answer carries a
// full-object value for the algorithm (x-amz-checksum-*, not a composite "...-N"), a body that
// does not match it fails the request at its end.
class ChecksummingSink final : public http::ResponseSink {
 public:
  ChecksummingSink(std::shared_ptr<http::ResponseSink> inner, checksum::Algorithm algorithm);

  std::expected<void, std::string> begin(const http::HttpResponse& head) override;
  Take write(std::span<const std::byte> chunk, std::function<void()> resume) override;
  void finish(std::function<void(std::optional<std::string>)> done) override;
  bool restart() override;
  std::optional<std::uint64_t> size_limit() const override { return inner_->size_limit(); }

  // The digest of the body of the last attempt, once the request has ended.
  const std::optional<std::string>& value() const { return value_; }

 private:
  std::shared_ptr<http::ResponseSink> inner_;
  checksum::Algorithm algorithm_;
  checksum::Digest digest_;
  std::optional<std::string> announced_;
  std::optional<std::string> value_;
};

}  // namespace qv::aws
