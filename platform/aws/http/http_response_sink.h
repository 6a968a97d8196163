// Where the body of a 2xx answer goes: the sink sees the status and headers first, may refuse
// the answer before any byte is written, and may hold the transfer while it writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/aws/http/http_types.h"

namespace qv::aws::http {

class ResponseSink {
 public:
  virtual ~ResponseSink() = default;

  // Status and headers of a 2xx answer, before its first body byte; called once per attempt,
  // so it starts the sink afresh. An error text refuses the answer: the request fails with
  // `response_refused` and nothing reaches `write`.
  virtual std::expected<void, std::string> begin(const HttpResponse& head) = 0;

  enum class Take { taken, busy, failed };
  // One body chunk, on the client's strand. `busy` leaves the chunk untaken and pauses the
  // transfer until the sink calls `resume` (from any thread); the chunk is then offered again.
  // `failed` stops the transfer; `finish` then gives the reason.
  virtual Take write(std::span<const std::byte> chunk, std::function<void()> resume) = 0;

  // The transfer ended, either way: `done` runs once every taken chunk is handled, with the
  // sink's own failure if it had one. The request completes only after that.
  virtual void finish(std::function<void(std::optional<std::string> failure)> done) { done(std::nullopt); }

  // Starts over for another attempt after some bytes were taken; false when it cannot, and
  // the failed attempt is then final.
  virtual bool restart() { return false; }

  // The most body bytes the sink will take, when it knows: a small answer then gets a small
  // receive buffer instead of one sized for large transfers.
  virtual std::optional<std::uint64_t> size_limit() const { return std::nullopt; }
};

// A sink that hands every chunk to `fn` (false stops the transfer).
std::shared_ptr<ResponseSink> function_sink(BodySink fn);

}  // namespace qv::aws::http
