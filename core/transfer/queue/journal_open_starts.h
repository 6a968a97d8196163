// Blocking starts of a small transfer that its run takes in the pool job opening its journal.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/transfer/download/download_job.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/queue/transfer_engines.h"
#include "core/transfer/upload/source_snapshot.h"

namespace qv::transfer {

// A small download's folder and partial file, found and made in the job that opens its journal.
class DownloadStart final : public JournalOpenSteps {
 public:
  DownloadStart(std::shared_ptr<DownloadStartSteps> engine, DownloadJob job)
      : engine_(std::move(engine)), job_(std::move(job)) {}

  std::expected<void, CoreError> before_open(JournalHeader& header) override;
  void after_open() override;

  // Read once the open's job has ended.
  std::shared_ptr<DownloadAhead> ahead;

 private:
  std::shared_ptr<DownloadStartSteps> engine_;
  DownloadJob job_;
  JournalHeader plan_;
};

// The bytes a small upload sends, read in the job that opens its journal from a file already
// looked at (`snapshot`), and only while it is still that file.
class UploadBodyStart final : public JournalOpenSteps {
 public:
  UploadBodyStart(std::shared_ptr<UploadStartSteps> engine, std::filesystem::path source, SourceSnapshot snapshot)
      : engine_(std::move(engine)), source_(std::move(source)), snapshot_(std::move(snapshot)) {}

  std::expected<void, CoreError> before_open(JournalHeader&) override { return {}; }
  void after_open() override;

  // Read once the open's job has ended; null when the engine reads it.
  std::shared_ptr<std::string> first_body;

 private:
  std::shared_ptr<UploadStartSteps> engine_;
  std::filesystem::path source_;
  SourceSnapshot snapshot_;
};

}  // namespace qv::transfer
