#include "core/sync/actions/conflict_copy_reuse.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/aws/error_mapping.h"
#include "core/blocking/blocking.h"
#include "core/sync/actions/action_content_check.h"
#include "core/sync/actions/conflict_copy_names.h"
#include "core/transfer/journal/partial_file.h"
#include "platform/aws/s3/s3_list.h"

namespace qv::sync {
namespace {

namespace asio = boost::asio;

// Copies of one file are few; a folder full of look-alikes costs no more than this many reads.
constexpr std::size_t kMostCandidates = 16;
// A stem is cut for the copy's name only past this many bytes, so a listing from this much of it
// finds every copy.
constexpr std::size_t kListedStemBytes = 150;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Regular files beside `file` named as its remote-side copies, of `size` bytes. Blocking.
std::expected<std::vector<std::filesystem::path>, IoError> local_candidates(const std::filesystem::path& file,
                                                                            std::uint64_t size) {
  const std::filesystem::path folder = file.parent_path();
  const std::string name = file.filename().native();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  }
  std::vector<std::filesystem::path> found;
  while (found.size() < kMostCandidates) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(IoError::from_errno(errno));
      break;
    }
    const std::string_view candidate = entry->d_name;
    if (!is_conflict_copy_name(name, ConflictSide::Remote, candidate)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size) found.push_back(folder / candidate);
  }
  return found;
}

}  // namespace

asio::awaitable<std::expected<std::optional<std::filesystem::path>, CoreError>> local_copy_holding_object(
    const SyncActionContext& context, const RemoteEntry& remote, std::filesystem::path file) {
  auto look = [file, size = remote.size] { return local_candidates(file, size); };
  auto candidates = co_await run_blocking(std::move(look));
  // An unreadable folder only means no copy to reuse; making one will say what is wrong.
  if (!candidates) co_return std::nullopt;
  for (const std::filesystem::path& candidate : *candidates) {
    auto content = co_await read_local_content(candidate);
    if (!content) continue;
    auto same = co_await file_matches_object(context, remote, candidate, remote.size, content->md5);
    if (!same) co_return std::unexpected(std::move(same.error()));
    if (*same) co_return std::optional<std::filesystem::path>(candidate);
  }
  co_return std::nullopt;
}

asio::awaitable<std::expected<std::optional<std::string>, CoreError>> remote_copy_holding_file(
    const SyncActionContext& context, const SyncAction& action, const LocalContent& content) {
  const std::string& key = action.key;
  const std::size_t slash = key.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : key.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
  // A name among the partial downloads' loses its leading dot in its copies' names.
  const std::string stem =
      transfer::is_partial_download_name(name) ? std::string() : conflict_copy_name(name, ConflictSide::Local, 0).stem;
  aws::s3::ListObjectsV2Request request;
  request.bucket = context.bucket;
  request.prefix = folder + std::string(cut_on_boundary(stem, kListedStemBytes));
  auto op = aws::s3::list_objects_v2(*context.client.client, std::move(request));
  auto page = co_await std::move(op);
  if (!page) {
    co_return std::unexpected(aws_errors::map_s3_sdk_error("ListObjectsV2", page.error(), {.bucket = context.bucket}));
  }
  for (const aws::s3::ObjectEntry& listed : page->objects) {
    if (!listed.key.starts_with(folder)) continue;
    const std::string_view candidate = std::string_view(listed.key).substr(folder.size());
    if (candidate.find('/') != std::string_view::npos) continue;
    if (!is_conflict_copy_name(name, ConflictSide::Local, candidate)) continue;
    if (listed.size != action.local->size()) continue;
    // Named: g++ 12 destroys an aggregate temporary of a co_await expression twice.
    const RemoteEntry copy{listed.key, listed.etag, listed.size};
    auto same = co_await file_matches_object(context, copy, action.local->path, action.local->size(), content.md5);
    if (!same) co_return std::unexpected(std::move(same.error()));
    if (*same) co_return std::optional<std::string>(listed.key);
  }
  co_return std::nullopt;
}

}  // namespace qv::sync
