/*
 * Reads local files on the blocking pool and digests them, as SHA-256 with MD5 in one pass or as a
 * multipart ETag. A first job opens the file and reads its first blocks, and further jobs go on
 * until a read returns 0, so a small file needs one hop. The state of such a read lives in a
 * shared object that each job captures, and the jobs run one after another. Two variants also look
 * at the path's metadata around the read, so the caller can tell whether the digests belong to the
 * file it meant. The checksum comparison at the end leaves the reading to checksum_file.
 */
#include "core/sync/actions/local_content.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>

#include "base/file/unique_fd.h"
#include "core/blocking/blocking.h"
#include "core/errors/local_io_error.h"
#include "core/log/log.h"
#include "core/sync/actions/sync_file_stat.h"
#include "core/transfer/checksums/checksum.h"
#include "core/transfer/checksums/full_object_checksum.h"
#include "core/transfer/local/checksum_file.h"
#include "core/transfer/local/page_buffer.h"
#include "core/transfer/upload/source_snapshot.h"
#include "core/transfer/upload/upload_source_body.h"
#include "platform/crypto/crypto.h"

namespace qv::sync {
namespace {

constexpr std::string_view kContentTarget = "quorvane_core::sync::content";
// One MiB, so a job of kReadsPerJob full reads covers 16 MiB.
constexpr std::size_t kContentBuffer = std::size_t{1} << 20;
// Reads per blocking job, so an abandoned read stops soon without a pool hop per megabyte.
constexpr int kReadsPerJob = 16;

struct DigestCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Everything one read works with; shared with its blocking jobs, so a wait its caller abandons
// never leaves a job writing into freed memory.
struct ContentRead {
  // A constructor cannot return an error, so a failed MD5 setup is kept in md5_ok and reported by
  // open_content before anything is opened.
  ContentRead() : sha256(transfer::ChecksumKind::SHA256), md5(EVP_MD_CTX_new()) {
    md5_ok = md5 != nullptr && EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) == 1;
  }
  // `buffer` points into this object's own `small` or `large`, so a copy would read into the other
  // object's memory.
  ContentRead(const ContentRead&) = delete;
  ContentRead& operator=(const ContentRead&) = delete;

  file::UniqueFd fd;
  transfer::ChecksumState sha256;
  std::unique_ptr<EVP_MD_CTX, DigestCtxFree> md5;
  bool md5_ok = false;
  // A file smaller than the large buffer is read into one just past its size (its bytes, then
  // the end), so a small file never maps and unmaps a megabyte.
  std::unique_ptr<std::byte[]> small;
  transfer::PageBuffer large;
  std::span<std::byte> buffer;
  // Set by a read that returns 0, not by reaching the size seen at open, so a file that grows
  // meanwhile is still read to its real end.
  bool at_end = false;
  // The bytes read, kept while the file stays within keep_up_to (0: none kept).
  std::uint64_t keep_up_to = 0;
  std::string kept;
  // Looked at again by the job whose read reaches the end, when set.
  std::optional<std::filesystem::path> look_after;
  // Starts as a success holding none, which is also what a look at a missing file gives; it means
  // something only once look_after is set and at_end is true.
  std::expected<std::optional<transfer::SourceSnapshot>, IoError> after = std::nullopt;
};

// Opens the file for `run` and sizes its buffer; the open file's metadata. Blocking.
std::expected<struct stat, IoError> open_content(ContentRead& run, const std::filesystem::path& path) {
  if (!run.md5_ok) return std::unexpected(IoError::from_errno(ENOMEM));
  // O_NOFOLLOW makes the open fail when the last component is a link, and O_NONBLOCK keeps it from
  // hanging on a FIFO that has no writer.
  run.fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!run.fd) return std::unexpected(IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(run.fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (S_ISREG(st.st_mode) && size < kContentBuffer) {
    // The spare byte lets one read take the whole file and the next one return 0: 10 bytes get an
    // 11-byte buffer. An empty file still gets one byte, and a file that has grown is read in more
    // steps of the same length.
    const auto length = static_cast<std::size_t>(size) + 1;
    run.small = std::make_unique_for_overwrite<std::byte[]>(length);
    run.buffer = std::span<std::byte>(run.small.get(), length);
  } else {
    // Anything that is not a regular file also lands here, as its reported size says nothing about
    // how much can be read.
    if (!run.large.reserve(kContentBuffer)) return std::unexpected(IoError::from_errno(ENOMEM));
    run.buffer = std::span<std::byte>(run.large.data(), run.large.capacity());
    (void)::posix_fadvise(run.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return st;
}

// A file that grows past the bound keeps nothing: its bytes are read again when needed.
void keep_read(ContentRead& run, std::size_t count) {
  if (run.keep_up_to == 0) return;
  // Tested before appending, so `kept` stays within the bound. With a bound of 100 and 90 bytes
  // kept, a read of 20 drops all of it, and the zeroed bound turns later calls into no-ops.
  if (run.kept.size() + count > run.keep_up_to) {
    run.keep_up_to = 0;
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(run.kept);
    return;
  }
  run.kept.append(reinterpret_cast<const char*>(run.buffer.data()), count);
}

// Up to kReadsPerJob reads, each fed to both digests; sets at_end on the read that returns 0,
// and then takes the look after.
std::expected<void, IoError> read_blocks(ContentRead& run) {
  // The count rises only after a read that brought data, so an interrupted call is retried without
  // using up the job's share.
  for (int reads = 0; reads < kReadsPerJob;) {
    const ssize_t n = ::read(run.fd.get(), run.buffer.data(), run.buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) {
      run.at_end = true;
      // Done in the same job as the last read, so no wait for the pool lets more time pass between
      // the end of the file and the look.
      if (run.look_after) run.after = lstat_sync_file(*run.look_after);
      return {};
    }
    const auto count = static_cast<std::size_t>(n);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(run.buffer.data());
    transfer::checksum_update(run.sha256, std::span<const std::uint8_t>(bytes, count));
    if (EVP_DigestUpdate(run.md5.get(), bytes, count) != 1) return std::unexpected(IoError::from_errno(EIO));
    // Has to run before the next read overwrites the buffer; the kept bytes are therefore the ones
    // both digests were fed.
    keep_read(run, count);
    ++reads;
  }
  return {};
}

// Call it once, after at_end: it finalizes the MD5 context and moves the SHA-256 state out, so
// `run` cannot be digested further.
std::expected<LocalContent, IoError> finish_digests(ContentRead& run) {
  aws::Md5Digest md5{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(run.md5.get(), md5.data(), &length) != 1 || length != md5.size())
    return std::unexpected(IoError::from_errno(EIO));
  return LocalContent{transfer::checksum_finish(std::move(run.sha256)), aws::hex_lower(md5)};
}

// Reads on from where the opening job stopped, one blocking job per kReadsPerJob reads.
boost::asio::awaitable<std::expected<LocalContent, CoreError>> finish_content(std::shared_ptr<ContentRead> run,
                                                                              std::filesystem::path path) {
  // Does not loop at all when the opening job already met the end. A 40 MiB file with full reads
  // takes 16 blocks in the opening job, then 16, then 8 and the end, so two more jobs run here.
  while (!run->at_end) {
    auto read = [run] { return read_blocks(*run); };
    auto done = co_await run_blocking(std::move(read));
    if (!done) co_return std::unexpected(io_error_message(done.error(), path, LocalIo::ReadFile));
  }
  auto digests = finish_digests(*run);
  if (!digests) co_return std::unexpected(io_error_message(digests.error(), path, LocalIo::ReadFile));
  co_return std::move(*digests);
}

// The whole file in the calling thread. Blocking.
std::expected<LocalContent, IoError> read_whole_file(const std::filesystem::path& path) {
  // Can live on the stack, unlike in the coroutines, because the whole read ends before this
  // function returns.
  ContentRead run;
  if (auto opened = open_content(run, path); !opened) return std::unexpected(opened.error());
  while (!run.at_end) {
    if (auto read = read_blocks(run); !read) return std::unexpected(read.error());
  }
  return finish_digests(run);
}

// A multipart ETag worked out over a file: one MD5 per part, then the MD5 of those digests.
struct PartsRead {
  // `part` is restarted for each part while `whole` runs through the file; either one failing
  // leaves `ok` false for the opening job to report.
  PartsRead() : part(EVP_MD_CTX_new()), whole(EVP_MD_CTX_new()) {
    ok = part && whole && EVP_DigestInit_ex(part.get(), EVP_md5(), nullptr) == 1 &&
         EVP_DigestInit_ex(whole.get(), EVP_md5(), nullptr) == 1;
  }
  PartsRead(const PartsRead&) = delete;
  PartsRead& operator=(const PartsRead&) = delete;

  // Ends the part being read: its digest joins the whole's.
  bool close_part() {
    // The binary digest goes into `whole`, not its hex text, as a multipart ETag is built from the
    // raw 16 bytes of each part.
    aws::Md5Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(part.get(), digest.data(), &length) != 1 || length != digest.size()) return false;
    ++parts;
    in_part = 0;
    // Finalizing ended the part's context, so it must be initialized again before the next part's
    // bytes arrive.
    return EVP_DigestUpdate(whole.get(), digest.data(), digest.size()) == 1 &&
           EVP_DigestInit_ex(part.get(), EVP_md5(), nullptr) == 1;
  }

  file::UniqueFd fd;
  std::uint64_t part_size = 0;
  std::uint64_t in_part = 0;
  std::uint64_t parts = 0;
  std::unique_ptr<EVP_MD_CTX, DigestCtxFree> part;
  std::unique_ptr<EVP_MD_CTX, DigestCtxFree> whole;
  bool ok = false;
  transfer::PageBuffer buffer;
  bool at_end = false;
};

std::expected<void, IoError> read_parts(PartsRead& run) {
  for (int reads = 0; reads < kReadsPerJob;) {
    // Capped at what the part still lacks, so a read never spans two parts. With a 1 MiB buffer,
    // parts of 2.5 MiB are read as 1, 1 and 0.5 MiB. It cannot be 0, which would look like the end
    // of the file, because a full part is closed and in_part reset at once.
    const auto room =
        static_cast<std::size_t>(std::min<std::uint64_t>(run.buffer.capacity(), run.part_size - run.in_part));
    const ssize_t n = ::read(run.fd.get(), run.buffer.data(), room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) {
      // An empty file is sent as one empty part.
      if ((run.in_part > 0 || run.parts == 0) && !run.close_part()) return std::unexpected(IoError::from_errno(EIO));
      run.at_end = true;
      return {};
    }
    const auto count = static_cast<std::size_t>(n);
    if (EVP_DigestUpdate(run.part.get(), run.buffer.data(), count) != 1)
      return std::unexpected(IoError::from_errno(EIO));
    run.in_part += count;
    // Closing here rather than at the next read means a file of exactly two parts ends with
    // in_part at 0, and the end adds no empty third part.
    if (run.in_part == run.part_size && !run.close_part()) return std::unexpected(IoError::from_errno(EIO));
    ++reads;
  }
  return {};
}

}  // namespace

boost::asio::awaitable<std::expected<LocalContent, CoreError>> read_local_content(std::filesystem::path path) {
  auto run = std::make_shared<ContentRead>();
  // Opening and the first reads share a job, so a small file is done in a single hop to the pool.
  auto first = [run, path]() -> std::expected<void, IoError> {
    if (auto opened = open_content(*run, path); !opened) return std::unexpected(opened.error());
    return read_blocks(*run);
  };
  auto started = co_await run_blocking(std::move(first));
  if (!started) co_return std::unexpected(io_error_message(started.error(), path, LocalIo::ReadFile));
  co_return co_await finish_content(std::move(run), std::move(path));
}

boost::asio::awaitable<std::vector<std::expected<LocalContent, CoreError>>> read_local_contents(
    std::vector<std::filesystem::path> paths) {
  // Taken before the move below empties `paths`; the failure loop needs it.
  const std::size_t count = paths.size();
  // Shared with the job, so the names are still at hand for the error messages if the job fails.
  auto shared = std::make_shared<std::vector<std::filesystem::path>>(std::move(paths));
  auto read_all = [shared]() -> std::expected<std::vector<std::expected<LocalContent, CoreError>>, IoError> {
    std::vector<std::expected<LocalContent, CoreError>> out;
    out.reserve(shared->size());
    for (const auto& path : *shared) {
      auto read = read_whole_file(path);
      // A file's failure fills its own slot and the loop goes on, which keeps results and paths in
      // step.
      out.push_back(read ? std::expected<LocalContent, CoreError>(std::move(*read))
                         : std::unexpected(io_error_message(read.error(), path, LocalIo::ReadFile)));
    }
    return out;
  };
  auto done = co_await run_blocking(std::move(read_all));
  if (done) co_return std::move(*done);
  std::vector<std::expected<LocalContent, CoreError>> failed;
  // read_all itself returns no error, so this is a failure of the job as a whole. Each path gets
  // it, and the result still has one slot per path.
  for (std::size_t i = 0; i < count; ++i)
    failed.push_back(std::unexpected(io_error_message(done.error(), (*shared)[i], LocalIo::ReadFile)));
  co_return failed;
}

boost::asio::awaitable<std::expected<CheckedContent, CoreError>> read_content_if_unchanged(
    std::filesystem::path path, transfer::SourceSnapshot planned, std::uint64_t keep_up_to) {
  auto run = std::make_shared<ContentRead>();
  // A file already too large by its planned size leaves the bound at 0, so nothing is copied for
  // it.
  if (planned.size <= keep_up_to) {
    run->keep_up_to = keep_up_to;
    run->kept.reserve(static_cast<std::size_t>(planned.size));
  }
  auto first = [run, path, planned]() -> std::expected<std::optional<transfer::SourceSnapshot>, IoError> {
    auto now = lstat_sync_file(path);
    // Returns a failed look, an empty place or a different file as it is, without opening
    // anything.
    if (!now || !*now || !transfer::same_source(planned, **now)) return now;
    auto opened = open_content(*run, path);
    if (!opened) return std::unexpected(opened.error());
    // Another file took the name between the look and the open: that one is what is there now.
    if (!S_ISREG(opened->st_mode)) return std::nullopt;
    // Checks the open descriptor too, since the name may have changed hands after the first look;
    // from here on the bytes come from this very file.
    if (const auto found = transfer::snapshot_of(*opened); !transfer::same_source(planned, found)) return found;
    if (auto read = read_blocks(*run); !read) return std::unexpected(read.error());
    return now;
  };
  auto seen = co_await run_blocking(std::move(first));
  if (!seen) co_return std::unexpected(io_error_message(seen.error(), path, LocalIo::ReadFile));
  CheckedContent out{std::move(*seen), std::nullopt};
  // The job returns just a snapshot, so comparing it again tells whether the file was read: every
  // early return gives none or a snapshot that differs from the plan.
  if (!out.now || !transfer::same_source(planned, *out.now)) co_return out;
  // `run` is copied, not moved, because the kept bytes are taken from it afterwards.
  auto content = co_await finish_content(run, std::move(path));
  if (!content) co_return std::unexpected(std::move(content.error()));
  out.content = std::move(*content);
  // A bound still above 0 means the whole file was kept, so an empty file yields an empty string
  // rather than a null pointer. A file that outgrew the bound has content but no bytes.
  if (run->keep_up_to > 0) out.bytes = std::make_shared<std::string>(std::move(run->kept));
  co_return out;
}

boost::asio::awaitable<std::expected<ContentBetweenLooks, CoreError>> read_content_between_looks(
    std::filesystem::path path) {
  auto run = std::make_shared<ContentRead>();
  // Must be set before the first job starts, as a small file reaches its end within it.
  run->look_after = path;
  auto first = [run, path]() -> std::expected<std::optional<transfer::SourceSnapshot>, IoError> {
    auto before = lstat_sync_file(path);
    if (!before || !*before) return before;
    if (auto opened = open_content(*run, path); !opened) return std::unexpected(opened.error());
    if (auto read = read_blocks(*run); !read) return std::unexpected(read.error());
    return before;
  };
  auto seen = co_await run_blocking(std::move(first));
  if (!seen) co_return std::unexpected(io_error_message(seen.error(), path, LocalIo::ReadFile));
  ContentBetweenLooks out{std::move(*seen), {}, std::nullopt};
  if (!out.before) co_return out;
  auto content = co_await finish_content(run, path);
  if (!content) co_return std::unexpected(std::move(content.error()));
  // The second look can fail although the read succeeded; without it the caller could not tell
  // whether the file changed, so the whole result fails.
  if (!run->after) co_return std::unexpected(io_error_message(run->after.error(), path, LocalIo::ReadFile));
  out.content = std::move(*content);
  // The two looks are handed back without being compared; that is left to the caller.
  out.after = std::move(*run->after);
  co_return out;
}

boost::asio::awaitable<std::expected<std::string, CoreError>> local_multipart_etag(std::filesystem::path path,
                                                                                   std::uint64_t part_size) {
  auto run = std::make_shared<PartsRead>();
  // A part size of 0 would leave no room to read, and the first read would pass for the end of the
  // file.
  run->part_size = std::max<std::uint64_t>(part_size, 1);
  auto first = [run, path]() -> std::expected<void, IoError> {
    if (!run->ok || !run->buffer.reserve(kContentBuffer)) return std::unexpected(IoError::from_errno(ENOMEM));
    run->fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!run->fd) return std::unexpected(IoError::from_errno(errno));
    (void)::posix_fadvise(run->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return read_parts(*run);
  };
  auto started = co_await run_blocking(std::move(first));
  if (!started) co_return std::unexpected(io_error_message(started.error(), path, LocalIo::ReadFile));
  while (!run->at_end) {
    auto more = [run] { return read_parts(*run); };
    auto done = co_await run_blocking(std::move(more));
    if (!done) co_return std::unexpected(io_error_message(done.error(), path, LocalIo::ReadFile));
  }
  aws::Md5Digest whole{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(run->whole.get(), whole.data(), &length) != 1 || length != whole.size())
    co_return std::unexpected(io_error_message(IoError::from_errno(EIO), path, LocalIo::ReadFile));
  // A 12 MiB file in 5 MiB parts is read as 5, 5 and 2 and ends in "-3"; an empty file ends in
  // "-1".
  co_return aws::hex_lower(whole) + "-" + std::to_string(run->parts);
}

boost::asio::awaitable<std::expected<std::optional<bool>, CoreError>> local_matches_object_checksum(
    std::filesystem::path path, aws::s3::Checksums checksums, std::string etag) {
  auto expected = transfer::preferred_full_object_checksum(checksums, etag);
  if (!expected) {
    QV_DEBUG(kContentTarget, "a sync conflict candidate carries no whole-object checksum; comparing the bytes");
    // None is not the same as false: it leaves the question open, while false settles that the
    // contents differ.
    co_return std::optional<bool>();
  }
  auto local = co_await transfer::checksum_file(std::move(path), expected->second, /*follow_links=*/false);
  if (!local) co_return std::unexpected(std::move(local.error()));
  // The pair holds the expected value first and the kind of checksum second, so the file is
  // digested with the object's own algorithm.
  co_return std::optional<bool>(*local == expected->first);
}

}  // namespace qv::sync
