// What runs of a job that were killed or cut short left behind, removed by its next cycle: the
// temporaries of its state files, hidden partial downloads in its folder that no journal will
// resume, and the journals of its transfers that no cycle will take up again. Only the
// program's own exact names are touched, through real folders, never through a link.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync/jobs/job_types.h"
#include "core/transfer/local/upload_walk_folder.h"

namespace qv::transfer {
struct TransferContext;
struct TransferQueue;
}  // namespace qv::transfer

namespace qv::sync {

// Blocking. The regular files of `job_dir` that an atomic write of its own files left; answers
// how many went.
std::size_t remove_job_dir_leftovers(const std::filesystem::path& job_dir);

// Blocking. Of the partial files the walk found (paths relative to `folder`), removes those that
// no journal in `journal_dir` names and no unfinished transfer of `queue` will write, while
// `folder` is still the folder `root` names; answers how many went.
std::size_t remove_orphan_partials(const std::filesystem::path& folder, const transfer::FolderIdentity& root,
                                   const std::vector<std::string>& partials, const std::filesystem::path& journal_dir,
                                   transfer::TransferQueue& queue);

// Retires the journals of the job's uploads and downloads (account, bucket, prefix and folder
// all the job's) that no transfer of this run holds or will take up and whose path `keep` does
// not claim: an upload's
// multipart upload is aborted, a download's partial file removed. For the end of a cycle that
// went through its whole work list, when every transfer it wanted has run.
boost::asio::awaitable<void> retire_orphan_sync_journals(std::shared_ptr<transfer::TransferContext> transfers,
                                                         StoredJob job, transfer::FolderIdentity root,
                                                         std::function<bool(std::string_view)> keep);

}  // namespace qv::sync
