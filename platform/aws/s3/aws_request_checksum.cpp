/*
 * Digests request bodies before they are sent and answer bodies as they arrive. body_checksum
 * chooses by the kind of body: text and absent bodies are digested in place, while a stream goes
 * through digest_stream, on the blocking pool if the executor has one. ChecksummingSink wraps
 * another sink and keeps a running digest beside it: begin starts it afresh and notes the
 * announced value, write adds what the inner sink took, and finish compares the two before
 * reporting.
 */
#include "platform/aws/s3/aws_request_checksum.h"

#include <boost/asio/this_coro.hpp>

#include <vector>

#include "base/async/blocking_pool.h"
#include "base/async/blocking_pool_service.h"
#include "base/text/ascii_case.h"
#include "platform/aws/s3/aws_request_endpoint.h"

namespace qv::aws {
namespace {

using checksum::Algorithm;

// Reads the stream from its start to its length and rewinds it; an error text on failure.
std::expected<std::string, std::string> digest_stream(http::StreamBody body, Algorithm algorithm) {
  // A stream that was already partly read still gets a digest from its first byte. One without a
  // rewind function is refused at once, since it could not be read again after this pass.
  if (!body.rewind || !body.rewind()) return std::unexpected("the body cannot be read twice");
  checksum::Digest digest(algorithm);
  std::vector<std::byte> buffer(1 << 20);
  for (std::uint64_t left = body.length; left > 0;) {
    // The last request is cut to what is left, so bytes beyond the declared length stay out of the
    // digest. For a length of 1,500,000 the first request is for 1,048,576 bytes and, if that is
    // filled, the second for 451,424.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    auto got = body.read(std::span<std::byte>(buffer.data(), want));
    if (!got) return std::unexpected(got.error().message());
    // A read of zero bytes would otherwise loop forever, and a count above `want` would make
    // `left` wrap below zero.
    if (*got == 0 || *got > want) return std::unexpected("the body ended before its length");
    digest.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer.data()), *got));
    left -= *got;
  }
  if (!body.rewind()) return std::unexpected("the body cannot be read twice");
  return std::move(digest).finish_base64();
}

}  // namespace

std::optional<Algorithm> checksum_algorithm_named(std::string_view name) {
  for (Algorithm a : {Algorithm::Crc32, Algorithm::Crc32c, Algorithm::Crc64Nvme, Algorithm::Sha256})
    if (ascii_iequals(name, checksum::algorithm_name(a))) return a;
  return std::nullopt;
}

std::string_view checksum_header(Algorithm a) {
  switch (a) {
    case Algorithm::Crc32:
      return "x-amz-checksum-crc32";
    case Algorithm::Crc32c:
      return "x-amz-checksum-crc32c";
    case Algorithm::Crc64Nvme:
      return "x-amz-checksum-crc64nvme";
    case Algorithm::Sha256:
      return "x-amz-checksum-sha256";
    case Algorithm::Md5:
      break;  // an ETag, never a checksum header
  }
  return "";
}

boost::asio::awaitable<std::expected<std::string, AwsFailure>> body_checksum(const http::RequestBody& body,
                                                                             Algorithm algorithm) {
  if (const auto* text = std::get_if<std::string>(&body)) {
    checksum::Digest digest(algorithm);
    digest.update(*text);
    co_return std::move(digest).finish_base64();
  }
  // An absent body still has a checksum, that of zero bytes.
  if (std::holds_alternative<std::monostate>(body)) co_return checksum::Digest(algorithm).finish_base64();
  // The closure owns copies of the stream handle and the algorithm, so the pool thread does not
  // touch the caller's `body` reference.
  auto work = [stream = std::get<http::StreamBody>(body), algorithm] { return digest_stream(stream, algorithm); };
  std::expected<std::string, std::string> sum;
  if (auto* pool = async::blocking_pool_of(co_await boost::asio::this_coro::executor)) {
    auto ran = co_await async::spawn_blocking(*pool, std::move(work));
    // Two failures are kept apart: `ran` says whether the pool delivered a result, and the `sum`
    // inside it carries digest_stream's own error.
    if (!ran) co_return std::unexpected(construction_failure("the request body's checksum could not be worked out"));
    sum = std::move(*ran);
  } else {
    sum = work();
  }
  if (!sum)
    co_return std::unexpected(construction_failure("could not read the request body for its checksum: " + sum.error()));
  co_return std::move(*sum);
}

ChecksummingSink::ChecksummingSink(std::shared_ptr<http::ResponseSink> inner, Algorithm algorithm)
    : inner_(std::move(inner)), algorithm_(algorithm), digest_(algorithm) {}

std::expected<void, std::string> ChecksummingSink::begin(const http::HttpResponse& head) {
  digest_ = checksum::Digest(algorithm_);
  value_.reset();
  announced_.reset();
  // Base64 values here have no '-' in their alphabet, so a dash marks a composite such as "...-3".
  // That is built from the digests of parts and could not equal a digest of the whole body.
  if (auto v = head.headers.get(checksum_header(algorithm_)); v && v->find('-') == std::string_view::npos)
    announced_ = std::string(*v);
  return inner_->begin(head);
}

http::ResponseSink::Take ChecksummingSink::write(std::span<const std::byte> chunk, std::function<void()> resume) {
  // The inner sink decides first. Digesting a chunk it did not take would count those bytes twice
  // if they were offered again.
  auto taken = inner_->write(chunk, std::move(resume));
  if (taken == Take::taken)
    digest_.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
  return taken;
}

void ChecksummingSink::finish(std::function<void(std::optional<std::string>)> done) {
  // Finishing consumes the digest, so a fresh one replaces it at once and the member stays usable.
  value_ = std::move(digest_).finish_base64();
  digest_ = checksum::Digest(algorithm_);
  std::optional<std::string> mismatch;
  if (announced_ && *announced_ != *value_)
    mismatch = "the body's " + std::string(checksum::algorithm_name(algorithm_)) + " " + *value_ + " is not the " +
               *announced_ + " the answer announced";
  // The inner sink is finished even on a mismatch. Its own failure takes precedence; the mismatch
  // is reported only when it has none.
  inner_->finish([done = std::move(done), mismatch = std::move(mismatch)](std::optional<std::string> failure) {
    done(failure ? std::move(failure) : mismatch);
  });
}

bool ChecksummingSink::restart() {
  // If the inner sink refuses to restart, the digest and value stay as they were.
  if (!inner_->restart()) return false;
  digest_ = checksum::Digest(algorithm_);
  value_.reset();
  return true;
}

}  // namespace qv::aws
