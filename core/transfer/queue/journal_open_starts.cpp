/*
 * Runs the engine's blocking start steps once a small transfer's journal is open.
 */
#include "core/transfer/queue/journal_open_starts.h"

namespace qv::transfer {

std::expected<void, CoreError> DownloadStart::before_open(JournalHeader& header) {
  // Copied because after_open() is given no header.
  plan_ = header;
  return {};
}

void DownloadStart::after_open() { ahead = engine_->prepare(job_, plan_); }

void UploadBodyStart::after_open() { first_body = engine_->first_body(source_, snapshot_); }

}  // namespace qv::transfer
