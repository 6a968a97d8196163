// The one retry rule for a single storage request inside a running transfer or delete: up to
// four attempts, Throttled and Network only, jittered exponential waits that honour the
// service's retry-after, with the transfer's pause and cancel in force between attempts.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/async/clock.h"
#include "core/errors/core_error.h"
#include "core/transfer/control/transfer_control.h"

namespace qv::transfer {

// The request site, written into the retry log events.
enum class TransferStep : std::uint8_t {
  Put,
  UploadPart,
  CreateMultipart,
  ListParts,
  CompleteMultipart,
  Get,
  GetRange,
  CopyObject,
  RelayPut,
  CreateMultipartCopy,
  UploadPartCopy,
  RelayPart,
  VerifyCopy,
  MoveSourceGuard,
  MoveDeleteSource,
  MoveDeleteRefusal,
  DeleteBatch,
};
// "put", "upload-part", ... "delete-batch".
std::string_view transfer_step_label(TransferStep step);

inline constexpr std::uint32_t kPartAttempts = 4;
inline constexpr std::chrono::seconds kPartRetryCap{20};

// The wait after failed attempt `attempt` (1-based) with `error`, before the jitter is known:
// the capped delay. Exposed for the tests of the rule; nullopt when the error is not retried.
std::optional<std::chrono::nanoseconds> part_retry_delay(const CoreError& error, std::uint32_t attempt);
// Half the delay plus the wall clock's nanoseconds within the second, modulo that half.
std::chrono::nanoseconds part_retry_wait(std::chrono::nanoseconds delay, async::Clock::WallTime now);

// What follows failed attempt `attempt`: success means try again (after logging, passing the
// checkpoint, sleeping on `clock` and passing it again); an error is the one to return.
boost::asio::awaitable<std::expected<void, CoreError>> part_retry_after_failure(TransferStep step,
                                                                                std::uint32_t attempt, CoreError error,
                                                                                TransferControl& control,
                                                                                async::Clock& clock);

// Runs `attempt` (a callable answering awaitable<std::expected<T, CoreError>>, called afresh for
// every attempt) under the rule. An attempt a pause ended is sent again once resumed and does not
// count. `control` and `clock` must outlive the call.
template <class Attempt>
auto run_part_with_retry(TransferStep step, TransferControl& control, async::Clock& clock, Attempt attempt)
    -> std::invoke_result_t<Attempt&> {
  for (std::uint32_t n = 1;;) {
    const std::uint64_t pauses = control.requests->pauses();
    auto result = co_await attempt();
    if (result) co_return result;
    if (!control.cancel_token.is_cancelled() && control.requests->pauses() != pauses) {
      if (auto resumed = co_await transfer_checkpoint(control); !resumed)
        co_return std::unexpected(std::move(resumed.error()));
      continue;
    }
    auto again = co_await part_retry_after_failure(step, n, std::move(result.error()), control, clock);
    if (!again) co_return std::unexpected(std::move(again.error()));
    ++n;
  }
}

}  // namespace qv::transfer
