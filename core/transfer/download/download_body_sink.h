// Where a GetObject body goes: positional writes into the held partial file, straight from the
// transport's buffer while the file is quick, else in batches on the blocking pool (or, for a
// small whole object, memory), with the body's checksum, the run's progress and its cancel.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/transfer/checksums/checksum.h"
#include "core/transfer/checksums/etag_md5.h"
#include "core/transfer/local/destination_folder.h"
#include "core/transfer/local/page_buffer.h"
#include "platform/aws/http/http_response_sink.h"

namespace qv::transfer {

struct ProgressState;
struct TransferControl;

// Write buffers handed from one attempt to the next of a download, so their pages are
// touched once rather than once per range; and whether its file has been slow to take bytes.
class BufferShelf {
 public:
  PageBuffer take();
  void give(PageBuffer buffer);
  bool slow_writes() const { return slow_.load(std::memory_order_relaxed); }
  void note_slow_writes() { slow_.store(true, std::memory_order_relaxed); }

 private:
  std::mutex mu_;
  std::vector<PageBuffer> spare_;
  std::atomic<bool> slow_{false};
};

// A write straight from the transport's buffer that takes longer than this holds the
// transport's thread up: see download_body_sink.cpp.
inline constexpr std::chrono::nanoseconds kSlowDirectWrite = std::chrono::milliseconds(4);

struct BodySinkOptions {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> max_bytes;                        // nothing past it is written
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;  // inclusive; the answer must be this 206
  std::optional<std::string> pinned_etag;                        // the answer must carry this ETag
  // The body's checksum, fed with the bytes as they are written, in order.
  std::optional<ChecksumKind> checksum;
  std::shared_ptr<BufferShelf> buffers;  // optional
  // Data-syncs the file in the job that writes the body's last bytes, saving a job of its own.
  bool sync_at_end = false;
  // Chunks are written straight from the transport's buffer while the file takes them quickly:
  // a few writes in a row longer than this send the rest through batches on the pool.
  std::chrono::nanoseconds slow_write = kSlowDirectWrite;
  bool direct_writes = true;  // false: every chunk goes through the batches
  // The body is kept in memory for the caller to write (take_held_body), and no file is
  // needed: for a small whole object, whose file is then made and written in one job.
  bool hold_body = false;
};

// Blocking. Whether the open file's file system takes writes into the page cache of this
// machine (local disks, tmpfs), so a write straight from the transport's thread cannot wait on
// a network or a user-space file system.
bool takes_direct_writes(int fd);

// Blocking: writes `head` then `body` at `at`, retrying short writes; 0, else the errno.
int write_all_at(int fd, std::span<const std::byte> head, std::span<const std::byte> body, std::uint64_t at);

// How the sink ended an attempt, beyond what the transport reports.
enum class BodySinkStop { None, Cancelled, WriteFailed, TooLong, EtagChanged, BadHead };

class DownloadBodySink final : public aws::http::ResponseSink {
 public:
  // `progress` and `control` are touched only until detach().
  DownloadBodySink(file::UniqueFd file, BodySinkOptions options, ProgressState& progress, TransferControl& control,
                   boost::asio::any_io_executor executor);
  ~DownloadBodySink() override;

  std::expected<void, std::string> begin(const aws::http::HttpResponse& head) override;
  Take write(std::span<const std::byte> chunk, std::function<void()> resume) override;
  void finish(std::function<void(std::optional<std::string>)> done) override;
  std::optional<std::uint64_t> size_limit() const override;

  // After the request ended (or was abandoned): no later write touches progress or control.
  // Answers what this attempt added to the progress counter.
  std::uint64_t detach();

  bool head_seen() const;
  std::optional<std::string> answer_etag() const;
  // The answer's encryption headers, which say whether its ETag can be the bytes' MD5.
  ObjectEncryption answer_encryption() const;
  std::uint64_t written() const;
  BodySinkStop stop() const;
  std::string write_error() const;
  // The errno of the write that failed (0 when the stop was no system call's).
  int write_errno() const;
  // Whether the body's bytes were data-synced by the sink (sync_at_end), and the errno of a
  // sync that failed (0 if none did).
  bool synced() const;
  int sync_error() const;
  // Consumes the checksum of the bytes written; only after a whole body.
  std::string finish_checksum();
  // The file written, for use once its request has ended (empty while a write is on its way,
  // or once taken).
  file::UniqueFd take_file();
  // The body kept by hold_body, for use once its request has ended.
  std::string take_held_body();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::transfer
