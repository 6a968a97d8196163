/*
 * Hashes a local file in one pass into SHA-256 and MD5, and separately compares a file with the
 * checksum a stored object carries. One shared state holds the descriptor, buffer and both
 * digests: a first blocking job opens the file into it, then further jobs run strictly one after
 * another until one reads nothing, and only then are the digests finished. The comparison needs
 * none of that state; it picks a checksum and lets the transfer code read the file.
 */
#include "core/sync/local_content.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/log/log.h"
#include "core/service/blocking.h"
#include "core/sync/folder_checks.h"
#include "core/transfer/checksum.h"
#include "core/transfer/checksum_file.h"
#include "core/transfer/full_object_checksum.h"
#include "core/transfer/page_buffer.h"
#include "platform/aws/crypto.h"

namespace qv::sync {
namespace {

constexpr std::string_view kContentTarget = "quorvane_core::sync::content";
constexpr std::size_t kContentBuffer = std::size_t{1} << 20;
// Reads per blocking job, so an abandoned read stops soon without a pool hop per megabyte.
constexpr int kReadsPerJob = 16;

struct DigestCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Everything one read works with; shared with its blocking jobs, so a wait its caller abandons
// never leaves a job writing into freed memory.
struct ContentRead {
  ContentRead() : sha256(transfer::ChecksumKind::SHA256), md5(EVP_MD_CTX_new()) {
    // A constructor cannot return an error, so a failed MD5 setup is remembered here and reported
    // by the first read_blocks call.
    md5_ok = md5 != nullptr && EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) == 1;
    (void)buffer.reserve(kContentBuffer);
  }
  // The descriptor is a plain int, so a copy would close it twice.
  ContentRead(const ContentRead&) = delete;
  ContentRead& operator=(const ContentRead&) = delete;
  ~ContentRead() {
    if (fd >= 0) ::close(fd);
  }

  int fd = -1;
  transfer::ChecksumState sha256;
  std::unique_ptr<EVP_MD_CTX, DigestCtxFree> md5;
  bool md5_ok = false;
  transfer::PageBuffer buffer;
};

// Up to kReadsPerJob reads, each fed to both digests; the count read, 0 at the end.
std::expected<std::size_t, IoError> read_blocks(ContentRead& run) {
  // A buffer without room would make read() return 0, which looks like the end of the file and
  // would yield the digests of empty content.
  if (run.buffer.capacity() == 0 || !run.md5_ok) return std::unexpected(IoError::from_errno(ENOMEM));
  std::size_t total = 0;
  for (int reads = 0; reads < kReadsPerJob;) {
    const ssize_t n = ::read(run.fd, run.buffer.data(), run.buffer.capacity());
    if (n < 0) {
      // An interrupted read took no bytes, so it is retried without counting towards kReadsPerJob.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    const auto count = static_cast<std::size_t>(n);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(run.buffer.data());
    transfer::checksum_update(run.sha256, std::span<const std::uint8_t>(bytes, count));
    if (EVP_DigestUpdate(run.md5.get(), bytes, count) != 1) return std::unexpected(IoError::from_errno(EIO));
    total += count;
    ++reads;
  }
  return total;
}

}  // namespace

boost::asio::awaitable<std::expected<LocalContent, CoreError>> read_local_content(std::filesystem::path path) {
  auto run = std::make_shared<ContentRead>();
  auto open_file = [run, path]() -> std::expected<std::size_t, IoError> {
    // O_NOFOLLOW checks just the last component of the path; links among its parent directories
    // are still followed.
    run->fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (run->fd < 0) return std::unexpected(IoError::from_errno(errno));
    (void)::posix_fadvise(run->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return 0;
  };
  auto opened = co_await run_blocking(std::move(open_file));
  if (!opened) co_return std::unexpected(io_error_message(opened.error(), path));
  for (;;) {
    auto read = [run] { return read_blocks(*run); };
    auto count = co_await run_blocking(std::move(read));
    if (!count) co_return std::unexpected(io_error_message(count.error(), path));
    // A job that meets the end after some bytes still returns their count, so one more job is
    // needed to see 0. With full reads, a 20 MiB file takes jobs of 16 MiB, 4 MiB and 0. An empty
    // file stops at the first.
    if (*count == 0) break;
  }
  aws::Md5Digest md5{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(run->md5.get(), md5.data(), &length) != 1 || length != md5.size())
    co_return std::unexpected(io_error_message(IoError::from_errno(EIO), path));
  co_return LocalContent{transfer::checksum_finish(std::move(run->sha256)), aws::hex_lower(md5)};
}

boost::asio::awaitable<std::expected<std::optional<bool>, CoreError>> local_matches_object_checksum(
    std::filesystem::path path, aws::s3::Checksums checksums) {
  auto expected = transfer::preferred_full_object_checksum(checksums);
  // Without a checksum the answer is empty, not false, and the file is never opened.
  if (!expected) {
    QV_DEBUG(kContentTarget, "a sync conflict candidate carries no whole-object checksum; keeping both copies");
    co_return std::optional<bool>();
  }
  auto local = co_await transfer::checksum_file(std::move(path), expected->second, /*follow_links=*/false);
  // A file that cannot be read is an error, kept apart from a mismatch.
  if (!local) co_return std::unexpected(std::move(local.error()));
  co_return std::optional<bool>(*local == expected->first);
}

}  // namespace qv::sync
