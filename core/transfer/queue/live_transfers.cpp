/*
 * Collects the journal names of unfinished uploads and downloads below a folder. Matching rows are
 * copied into headers under the queue's mutex, and the names are computed from them once it is
 * released.
 */
#include "core/transfer/queue/live_transfers.h"

#include <mutex>
#include <string_view>
#include <vector>

#include "core/transfer/grants/grants.h"
#include "core/transfer/journal/journal_format.h"

namespace qv::transfer {
namespace {

// The slash test keeps siblings out: "/a/bc" starts with "/a/b", but its character at 4 is 'c'.
// The folder itself is not below itself.
bool below(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

std::set<std::string, std::less<>> unfinished_journal_names(TransferQueue& queue, const std::filesystem::path& folder) {
  std::string_view root = folder.native();
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  // Copied under the lock, hashed after it.
  std::vector<JournalHeader> headers;
  {
    std::lock_guard lock(queue.mutex);
    for (const auto& [serial, row] : queue.rows) {
      if (is_finished(row.state) || row.direction == TransferDirection::Copy ||
          row.direction == TransferDirection::Move) {
        continue;
      }
      // Such a row may have its file outside local.folder, so it skips the cheap folder test and
      // is judged by its full path below.
      const bool elsewhere = row.extras && row.extras->target_path;
      // The folder part ends in "/": a file right inside `folder` passes too.
      if (!elsewhere && !below(row.local.folder.view(), root)) continue;
      const TransferTarget target = row_target(row);
      const auto* upload = std::get_if<UploadTarget>(&target);
      const auto* download = std::get_if<DownloadTarget>(&target);
      // Copies and moves were passed over above, so a target that is not an upload is a download.
      const std::filesystem::path& file = upload ? upload->source : download->file;
      if (!below(file.native(), root)) continue;
      JournalHeader header;
      header.direction = row.direction;
      header.account_context_id = row.account.view();
      header.bucket = row.bucket.view();
      header.key = row.key.text();
      header.local_path = path_text(file);
      headers.push_back(std::move(header));
    }
  }
  std::set<std::string, std::less<>> names;
  for (const JournalHeader& header : headers) names.insert(journal_file_name(header));
  return names;
}

}  // namespace qv::transfer
