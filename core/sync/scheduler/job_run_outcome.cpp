/*
 * Sorts the errors of a run into those worth waiting out and those that stop the job, and computes
 * the waiting times. The two classifiers build their answer through the RunEnd factories, which
 * fill only the fields that belong to the kind. run_sync_job then feeds its failure count to
 * job_backoff and shows the due time through wall_ms_of.
 */
#include "core/sync/scheduler/job_run_outcome.h"

#include <limits>

namespace qv::sync {
namespace {
constexpr std::chrono::seconds kFirstBackoff{60};
constexpr std::chrono::seconds kLongestBackoff{3600};

// Kinds that a new connection of the account may cure; they lead to AccountNotConnected, which
// wake_jobs_of_account can cut short.
bool is_credential_kind(CoreErrorKind kind) {
  switch (kind) {
    case CoreErrorKind::AccessDenied:
    case CoreErrorKind::ExpiredToken:
    case CoreErrorKind::InvalidToken:
    case CoreErrorKind::SignatureDoesNotMatch:
    case CoreErrorKind::MfaRequired:
    case CoreErrorKind::AccountMismatch:
    case CoreErrorKind::CredentialStoreUnavailable:
      return true;
    default:
      return false;
  }
}
}  // namespace

RunEnd RunEnd::completed(CycleOutcome outcome) {
  RunEnd end;
  end.kind = Kind::Completed;
  end.outcome = outcome;
  return end;
}

RunEnd RunEnd::waiting(SyncWaitingReason reason, CoreError error) {
  RunEnd end;
  end.kind = Kind::Waiting;
  end.reason = reason;
  end.error = std::move(error);
  return end;
}

RunEnd RunEnd::failed(CoreError error) {
  RunEnd end;
  end.kind = Kind::Error;
  end.error = std::move(error);
  return end;
}

// The default RunEnd is already Gone, with no reason, error or outcome.
RunEnd RunEnd::gone() { return RunEnd{}; }

RunEnd run_end_before_cycle(CoreError error) {
  // Read before the error is moved into the result.
  const CoreErrorKind kind = error.kind();
  if (is_credential_kind(kind)) return RunEnd::waiting(SyncWaitingReason::AccountNotConnected, std::move(error));
  if (kind == CoreErrorKind::UnknownAccountContext) return RunEnd::failed(std::move(error));
  return RunEnd::waiting(SyncWaitingReason::Backoff, std::move(error));
}

// Stricter than before the cycle: InvalidInput, for one, ends in Error here but in a Backoff wait
// there. Kinds not listed are retried.
RunEnd run_end_of_cycle(CoreError error) {
  switch (const CoreErrorKind kind = error.kind()) {
    case CoreErrorKind::UnknownAccountContext:
    case CoreErrorKind::NoSuchBucket:
    case CoreErrorKind::InvalidInput:
    case CoreErrorKind::NotImplemented:
      return RunEnd::failed(std::move(error));
    case CoreErrorKind::PathRejected:
      return RunEnd::waiting(SyncWaitingReason::FolderUnavailable, std::move(error));
    default:
      if (is_credential_kind(kind)) return RunEnd::waiting(SyncWaitingReason::AccountNotConnected, std::move(error));
      return RunEnd::waiting(SyncWaitingReason::Backoff, std::move(error));
  }
}

std::chrono::seconds job_backoff(std::uint32_t consecutive_failures) {
  const std::uint32_t n = consecutive_failures == 0 ? 1 : consecutive_failures;
  // 60 * 2^6 already passes the hour, so larger shifts never need computing.
  if (n > 6) return kLongestBackoff;
  // Failure 1 gives 60 s, 4 gives 480 and 6 gives 1920; 7 would give 3840 and was capped above.
  return std::min(kLongestBackoff, kFirstBackoff * (std::int64_t{1} << (n - 1)));
}

std::int64_t wall_ms_of(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::time_point now,
                        std::int64_t now_ms) {
  if (at <= now) return now_ms;
  const auto ahead = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Compared by subtraction, because the sum itself could overflow, which is undefined for signed
  // integers.
  if (ahead > kMax - now_ms) return kMax;
  return now_ms + ahead;
}

}  // namespace qv::sync
