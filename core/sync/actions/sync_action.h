// One planned transfer or check of one path, run as a task of its cycle. An action only reports
// what happened; the cycle alone edits the baseline, the retry table, the counts and the log.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"
#include "core/sync/actions/cycle_plan.h"
#include "core/sync/jobs/status_types.h"
#include "core/sync/state/baseline.h"
#include "core/transfer/local/upload_walk_folder.h"

namespace qv::transfer {
struct TransferContext;
}

namespace qv::sync {

// What every action of one cycle shares; nobody changes it while they run.
struct SyncActionContext {
  std::shared_ptr<transfer::TransferContext> transfers;
  s3::S3ClientHandle client;
  std::string bucket;
  std::string prefix;  // as the job stores it
  std::filesystem::path folder;
  std::int64_t cycle_started_at_ms = 0;  // conflict stamps and every entry's syncedAt
  // The folder the job's run checked; downloads go into it only.
  std::optional<transfer::FolderIdentity> root;
};

namespace outcomes {
struct Transferred {
  BaselineEntry entry;
  std::uint64_t bytes = 0;
  SyncLogKind log_kind = SyncLogKind::Uploaded;  // Uploaded or Downloaded
};
// Both sides already held the same content.
struct Recorded {
  BaselineEntry entry;
};
struct ConflictCopy {
  std::string path;  // relative to the folder, "/" separated
  BaselineEntry entry;
};
struct KeptBoth {
  BaselineEntry entry;
  std::string conflict_path;
  std::uint64_t bytes = 0;
  std::optional<ConflictCopy> copy;
};
struct WrittenVersion {
  std::optional<std::string> etag;
  std::uint64_t size = 0;
};
// The file changed under the action; the next cycle plans it afresh.
struct SendAgain {
  std::optional<WrittenVersion> written;
  std::optional<CoreError> error;
};
}  // namespace outcomes

using SyncActionOutcome =
    std::variant<outcomes::Transferred, outcomes::Recorded, outcomes::KeptBoth, outcomes::SendAgain>;

boost::asio::awaitable<std::expected<SyncActionOutcome, CoreError>> run_sync_action(
    SyncAction action, std::string path, std::shared_ptr<const SyncActionContext> context);

}  // namespace qv::sync
