/*
 * Decides whether a failed storage request is sent again and makes the wait before it.
 * part_retry_after_failure is the entry point: it asks part_retry_delay for the capped delay, has
 * part_retry_wait add jitter, then sleeps between two checkpoints while the control's observer is
 * told of the wait. Returning success means only that another attempt may start.
 */
#include "core/transfer/control/part_retry.h"

#include <algorithm>

#include "core/log/log.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kPartRetryTarget = "quorvane_core::transfer::retry";

bool retried_kind(CoreErrorKind kind) { return kind == CoreErrorKind::Throttled || kind == CoreErrorKind::Network; }

// A service's wait as the program takes it: never longer than `most`, so a row or a notice
// never names a wait nobody will make.
CoreError with_service_wait(CoreError error, std::chrono::milliseconds most) {
  const auto* throttled = error.get_if<errors::Throttled>();
  if (!throttled || !throttled->retry_after_ms) return error;
  // A negative bound counts as zero, because the cast to unsigned would otherwise make it huge and
  // let every wait through.
  const std::uint64_t bound = static_cast<std::uint64_t>(std::max<std::int64_t>(most.count(), 0));
  if (*throttled->retry_after_ms <= bound) return error;
  return CoreError::throttled(bound, throttled->message);
}

// Tells the control's observer that a request waits, for as long as this lives.
class RetryWaitShown {
 public:
  // Holds the control by reference, so the control must outlive this object. The observer is
  // optional, hence the test before each call.
  RetryWaitShown(TransferControl& control, const CoreError& reason) : control_(control) {
    if (control_.on_retry_wait) control_.on_retry_wait(&reason);
  }
  ~RetryWaitShown() {
    if (control_.on_retry_wait) control_.on_retry_wait(nullptr);
  }
  // A copy's destructor would report the end of the wait a second time, possibly while the request
  // still waits.
  RetryWaitShown(const RetryWaitShown&) = delete;
  RetryWaitShown& operator=(const RetryWaitShown&) = delete;

 private:
  TransferControl& control_;
};

}  // namespace

std::string_view transfer_step_label(TransferStep step) {
  switch (step) {
    case TransferStep::Put:
      return "put";
    case TransferStep::UploadPart:
      return "upload-part";
    case TransferStep::CreateMultipart:
      return "create-multipart";
    case TransferStep::ListParts:
      return "list-parts";
    case TransferStep::CompleteMultipart:
      return "complete-multipart";
    case TransferStep::Get:
      return "get";
    case TransferStep::GetRange:
      return "get-range";
    case TransferStep::CopyObject:
      return "copy-object";
    case TransferStep::RelayPut:
      return "relay-put";
    case TransferStep::CreateMultipartCopy:
      return "create-multipart-copy";
    case TransferStep::UploadPartCopy:
      return "upload-part-copy";
    case TransferStep::RelayPart:
      return "relay-part";
    case TransferStep::VerifyCopy:
      return "verify-copy";
    case TransferStep::MoveSourceGuard:
      return "move-source-guard";
    case TransferStep::MoveDeleteSource:
      return "move-delete-source";
    case TransferStep::MoveDeleteRefusal:
      return "move-delete-refusal";
    case TransferStep::DeleteBatch:
      return "delete-batch";
  }
  return "";
}

std::optional<std::chrono::nanoseconds> part_retry_delay(const CoreError& error, std::uint32_t attempt) {
  using std::chrono::nanoseconds;
  if (!retried_kind(error.kind()) || attempt >= kPartAttempts) return std::nullopt;
  // Doubles from one second: attempts 1, 2 and 3 give 1, 2 and 4 seconds. `attempt` must be at
  // least 1, as 0 would make the shift count wrap.
  nanoseconds delay = std::chrono::seconds(std::uint64_t{1} << (attempt - 1));
  if (const auto* throttled = error.get_if<errors::Throttled>(); throttled && throttled->retry_after_ms) {
    // Anything beyond the cap is the cap, so a huge retry-after cannot overflow here.
    const std::uint64_t ms = std::min<std::uint64_t>(*throttled->retry_after_ms, 1000 * kPartRetryCap.count() + 1);
    // The longer of the two waits counts: after attempt 1, a retry-after of 5000 ms raises the
    // delay from 1 to 5 seconds.
    delay = std::max<nanoseconds>(delay, std::chrono::milliseconds(ms));
  }
  return std::min<nanoseconds>(delay, kPartRetryCap);
}

std::chrono::nanoseconds part_retry_wait(std::chrono::nanoseconds delay, async::Clock::WallTime now) {
  const std::chrono::nanoseconds half = delay / 2;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // A wall clock set before the epoch would give a negative remainder, so it adds no jitter
  // instead.
  const std::int64_t within_second = since_epoch < 0 ? 0 : since_epoch % 1'000'000'000;
  // At least 1, so that a delay of 0 or 1 ns does not divide by zero.
  const std::int64_t modulus = std::max<std::int64_t>(half.count(), 1);
  // For a 1 s delay and a clock 0.8 s into its second, half is 0.5 s, the remainder is 0.3 s and
  // the wait is 0.8 s.
  return half + std::chrono::nanoseconds(within_second % modulus);
}

boost::asio::awaitable<std::expected<void, CoreError>> part_retry_after_failure(TransferStep step,
                                                                                std::uint32_t attempt, CoreError error,
                                                                                TransferControl& control,
                                                                                async::Clock& clock) {
  const std::string_view label = transfer_step_label(step);
  const std::string_view kind = core_error_kind_name(error.kind());
  if (attempt >= kPartAttempts) {
    // Only kinds that would have been retried are logged as given up; another error on the last
    // attempt is returned without this warning.
    if (retried_kind(error.kind())) {
      QV_WARN(kPartRetryTarget, "giving up on a part", log::field("label", label), log::field("attempt", attempt),
              log::field("kind", kind));
    }
    co_return std::unexpected(with_service_wait(std::move(error), kPartRetryCap));
  }
  const auto delay = part_retry_delay(error, attempt);
  // The attempt limit was handled above, so no delay here means the kind of error is not retried.
  if (!delay) co_return std::unexpected(std::move(error));
  const std::chrono::nanoseconds wait = part_retry_wait(*delay, clock.wall_now());
  QV_INFO(kPartRetryTarget, "retrying a part", log::field("label", label), log::field("attempt", attempt),
          log::field("kind", kind),
          log::field("delay_ms", std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()));
  // Passed before the wait is announced, so a transfer cancelled by now ends without a notice or a
  // sleep.
  if (auto passed = co_await transfer_checkpoint(control); !passed) co_return passed;
  {
    // The reason is a temporary that dies once this statement ends, so an observer must copy what
    // it wants to keep. Rounding up to whole milliseconds keeps the bound from falling below the
    // real wait.
    const RetryWaitShown shown(control,
                               with_service_wait(std::move(error), std::chrono::ceil<std::chrono::milliseconds>(wait)));
    // A sleep cut short (the task abandoned) ends the request like a cancel.
    auto sleep_op = clock.sleep(wait);
    if (auto slept = co_await std::move(sleep_op); !slept) co_return std::unexpected(transfer_cancelled_error());
  }
  // The block above has closed, so the retry notice is already withdrawn if this checkpoint holds
  // the transfer.
  co_return co_await transfer_checkpoint(control);
}

}  // namespace qv::transfer
