#include "core/transfer/download/download_body_sink.h"

#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/async/blocking_pool_service.h"
#include "base/async/task_end.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::transfer {

// Direct writes are whole blocks of this size, at offsets that are multiples of it from the
// body's start (ranges start at multiples of it).
constexpr std::size_t kDirectBlock = 4096;

struct DownloadBodySink::State {
  file::UniqueFd file;
  BodySinkOptions options;
  boost::asio::any_io_executor executor;
  async::BlockingPool* pool = nullptr;

  std::mutex mu;                      // the client's strand and the pool's completions both touch what follows
  ProgressState* progress = nullptr;  // null once detached
  TransferControl* control = nullptr;
  std::optional<ChecksumState> digest;
  PageBuffer writing;  // on its way to disk
  PageBuffer next;     // taken since that write started; written after it
  std::string held;    // the whole body, with hold_body
  std::uint64_t next_at = 0;
  bool pending = false;
  bool direct = false;  // chunks are written as they come, on the transport's thread
  int slow_in_a_row = 0;
  std::uint64_t direct_at = 0;  // where the held-back bytes go
  std::array<std::byte, kDirectBlock> carry{};
  std::size_t carry_len = 0;
  bool head = false;
  std::optional<std::string> etag;
  ObjectEncryption encryption;
  std::uint64_t taken = 0;
  std::uint64_t written = 0;
  std::uint64_t added = 0;
  BodySinkStop stop = BodySinkStop::None;
  std::string error;
  int write_errno = 0;  // of the write that failed, when one did
  bool synced = false;
  int sync_errno = 0;
  std::function<void()> resume;
  std::function<void(std::optional<std::string>)> done;

  ~State() {
    if (!options.buffers) return;
    writing.clear();
    next.clear();
    if (writing.capacity() > 0) options.buffers->give(std::move(writing));
    if (next.capacity() > 0) options.buffers->give(std::move(next));
  }
};

namespace {

// Chunks are gathered into batches of this size before a write goes to the pool, and gathered
// again while one runs, so the pool is woken once a batch rather than once a chunk, and the
// transport is held up only when a whole batch is waiting. Two of them a range: eight
// downloads of four ranges each hold 32 MiB.
constexpr std::size_t kBatchBytes = 1 << 19;

std::string write_error_text(int err) {
  return err > 0 ? std::error_code(err, std::system_category()).message() : "the file write did not run";
}

// A chunk is written from the transport's own buffer, on its thread, while the file takes
// bytes at memory speed (the page cache): that saves copying it into a batch and two thread
// hand-offs a batch. Writes that keep the thread longer than `slow_write` several times in a
// row (a disk at its dirty-page limit, a network file system; one slow write may be the
// scheduler's) send the rest of the download through the batches on the blocking pool, so the
// transport's other requests are not held up by the disk.
constexpr int kSlowDirectWritesInARow = 3;

// Moves the bytes held back for alignment into the gathered batch, which is empty; under the
// lock. False without memory.
bool carry_into_batch(DownloadBodySink::State& s, std::size_t room) {
  if (s.next.capacity() == 0 && s.options.buffers) s.next = s.options.buffers->take();
  if (!s.next.reserve(std::max(room, s.carry_len))) return false;
  s.next_at = s.direct_at;
  (void)s.next.append(std::span<const std::byte>(s.carry.data(), s.carry_len));
  s.direct_at += s.carry_len;
  s.carry_len = 0;
  return true;
}

// The chunk, written directly; `taken` already counts it. Only whole blocks are written: a
// write that starts or ends inside a block makes the file system zero the rest of it first, so
// the bytes past the last block boundary wait for the next chunk (or the end of the body).
aws::http::ResponseSink::Take write_direct(DownloadBodySink::State& s, std::span<const std::byte> chunk) {
  using Take = aws::http::ResponseSink::Take;
  // No batch is on its way while chunks are written directly, so only this thread touches the
  // checksum, the held-back bytes and their offset.
  const std::uint64_t end = s.direct_at + s.carry_len + chunk.size();
  const std::uint64_t whole_end = end - end % kDirectBlock;
  if (whole_end <= s.direct_at) {
    std::memcpy(s.carry.data() + s.carry_len, chunk.data(), chunk.size());
    s.carry_len += chunk.size();
    return Take::taken;
  }
  const std::size_t length = static_cast<std::size_t>(whole_end - s.direct_at);
  const std::size_t from_chunk = length - s.carry_len;
  const auto started = std::chrono::steady_clock::now();
  const std::span<const std::byte> held(s.carry.data(), s.carry_len);
  const int err = write_all_at(s.file.get(), held, chunk.first(from_chunk), s.direct_at);
  const bool slow = std::chrono::steady_clock::now() - started > s.options.slow_write;
  // The checksum covers the bytes as written, in their order.
  if (err == 0 && s.digest) {
    checksum_update(*s.digest, std::span(reinterpret_cast<const std::uint8_t*>(held.data()), held.size()));
    checksum_update(*s.digest, std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), from_chunk));
  }
  const auto rest = chunk.subspan(from_chunk);
  std::memcpy(s.carry.data(), rest.data(), rest.size());
  s.carry_len = rest.size();
  s.direct_at = whole_end;
  std::lock_guard lock(s.mu);
  if (err != 0) {
    s.stop = BodySinkStop::WriteFailed;
    s.error = write_error_text(err);
    s.write_errno = err;
    return Take::failed;
  }
  s.written += length;
  if (s.progress) {
    s.progress->add(length);
    s.added += length;
  }
  s.slow_in_a_row = slow ? s.slow_in_a_row + 1 : 0;
  if (s.slow_in_a_row >= kSlowDirectWritesInARow) {
    s.direct = false;
    if (s.options.buffers) s.options.buffers->note_slow_writes();
    if (!carry_into_batch(s, kBatchBytes)) {
      s.stop = BodySinkStop::WriteFailed;
      s.error = "no memory for the download's buffer";
      return Take::failed;
    }
  }
  return Take::taken;
}

// Moves the gathered batch into the write buffer; under the lock, with no write pending.
std::uint64_t start_write(DownloadBodySink::State& s) {
  std::swap(s.writing, s.next);
  s.pending = true;
  return s.next_at;
}

// What a run of writes ended with: the sink's `done`, if the body had ended, and its failure.
struct SinkWritesEnd {
  std::function<void(std::optional<std::string>)> done;
  std::optional<std::string> failure;
};

// Accounts for the write just made (`err` 0, else its errno) and, under the lock, either moves
// the next full batch in (true) or ends the run of writes.
bool settle_write(DownloadBodySink::State& s, int err, std::uint64_t& at, SinkWritesEnd& end) {
  std::function<void()> resume;
  bool again = false;
  {
    std::lock_guard lock(s.mu);
    if (err != 0) {
      s.stop = BodySinkStop::WriteFailed;
      s.error = write_error_text(err);
      s.write_errno = err;
    } else {
      s.written += s.writing.size();
      if (s.progress) {
        s.progress->add(s.writing.size());
        s.added += s.writing.size();
      }
    }
    s.writing.clear();
    // A short batch waits for more chunks unless the body has ended or a chunk is held back
    // for want of room.
    const bool ready = s.next.size() >= kBatchBytes || ((s.done || s.resume) && !s.next.empty());
    if (s.stop == BodySinkStop::None && ready) {
      at = start_write(s);
      again = true;
    } else {
      s.pending = false;
      if (s.stop != BodySinkStop::None) {
        s.next.clear();
        end.failure = s.error.empty() ? "stopped" : s.error;
      }
      end.done = std::move(s.done);
    }
    resume = std::move(s.resume);
  }
  if (resume) resume();  // posts to the client's strand
  return again;
}

// After the body's last write, in the same job: the data sync that makes the range count.
void sync_written(DownloadBodySink::State& s, SinkWritesEnd& end) {
  const int err = ::fdatasync(s.file.get()) == 0 ? 0 : errno;
  std::lock_guard lock(s.mu);
  if (err == 0) {
    s.synced = true;
    return;
  }
  s.sync_errno = err;
  s.stop = BodySinkStop::WriteFailed;
  s.error = std::error_code(err, std::system_category()).message();
  end.failure = s.error;
}

// Batch after batch in one job on the pool while the transport keeps them coming, so a busy
// body costs one hop to the pool, not one a batch.
boost::asio::awaitable<void> write_on_pool(std::shared_ptr<DownloadBodySink::State> s, std::uint64_t at) {
  auto work = [s, at]() mutable {
    SinkWritesEnd end;
    for (;;) {
      const std::span<const std::byte> batch(s->writing.data(), s->writing.size());
      const int err = write_all_at(s->file.get(), {}, batch, at);
      // Only this job touches the checksum while a write is pending.
      if (err == 0 && s->digest) {
        checksum_update(*s->digest, std::span<const std::uint8_t>(
                                        reinterpret_cast<const std::uint8_t*>(s->writing.data()), s->writing.size()));
      }
      if (!settle_write(*s, err, at, end)) {
        if (end.done && !end.failure && s->options.sync_at_end) sync_written(*s, end);
        return end;
      }
    }
  };
  auto ran = co_await async::spawn_blocking(*s->pool, std::move(work));
  SinkWritesEnd end;
  if (ran) {
    end = std::move(*ran);
  } else {
    std::uint64_t unused = 0;
    while (settle_write(*s, -1, unused, end)) {
    }
  }
  if (end.done) end.done(std::move(end.failure));
}

}  // namespace

int write_all_at(int fd, std::span<const std::byte> head, std::span<const std::byte> body, std::uint64_t at) {
  while (!head.empty() || !body.empty()) {
    iovec parts[2] = {{const_cast<std::byte*>(head.data()), head.size()},
                      {const_cast<std::byte*>(body.data()), body.size()}};
    const ssize_t n = ::pwritev(fd, parts, 2, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    auto done = static_cast<std::size_t>(n);
    at += done;
    const std::size_t from_head = std::min(done, head.size());
    head = head.subspan(from_head);
    body = body.subspan(std::min(done - from_head, body.size()));
  }
  return 0;
}

bool takes_direct_writes(int fd) {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0xF2F52010UL:  // F2FS
    case 0x01021994UL:  // tmpfs
      return true;
    default:
      return false;
  }
}

PageBuffer BufferShelf::take() {
  std::lock_guard lock(mu_);
  if (spare_.empty()) return {};
  auto buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void BufferShelf::give(PageBuffer buffer) {
  std::lock_guard lock(mu_);
  spare_.push_back(std::move(buffer));
}

DownloadBodySink::DownloadBodySink(file::UniqueFd file, BodySinkOptions options, ProgressState& progress,
                                   TransferControl& control, boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>()) {
  state_->file = std::move(file);
  state_->options = std::move(options);
  state_->executor = std::move(executor);
  state_->pool = async::blocking_pool_of(state_->executor);
  state_->progress = &progress;
  state_->control = &control;
  if (state_->options.checksum) state_->digest.emplace(*state_->options.checksum);
  state_->direct =
      state_->options.direct_writes && !(state_->options.buffers && state_->options.buffers->slow_writes());
  state_->direct_at = state_->options.offset;
  if (state_->options.hold_body) {
    state_->direct = false;
    state_->held.reserve(static_cast<std::size_t>(state_->options.max_bytes.value_or(0)));
  }
}

DownloadBodySink::~DownloadBodySink() { detach(); }

std::expected<void, std::string> DownloadBodySink::begin(const aws::http::HttpResponse& head) {
  std::lock_guard lock(state_->mu);
  const auto& o = state_->options;
  if (o.range) {
    if (auto ok = aws::s3::ranged_get_check(o.range->first, o.range->second, std::nullopt)(head); !ok) {
      state_->stop = BodySinkStop::BadHead;
      state_->error = ok.error();
      return ok;
    }
  }
  auto etag = head.headers.get("etag");
  if (o.pinned_etag && etag != std::optional<std::string_view>(*o.pinned_etag)) {
    state_->stop = BodySinkStop::EtagChanged;
    state_->error = "the ETag is not " + *o.pinned_etag;
    return std::unexpected(state_->error);
  }
  state_->head = true;
  if (etag) state_->etag = std::string(*etag);
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    if (auto v = head.headers.get(name)) return std::string(*v);
    return std::nullopt;
  };
  state_->encryption = {text("x-amz-server-side-encryption"), text("x-amz-server-side-encryption-customer-algorithm")};
  return {};
}

aws::http::ResponseSink::Take DownloadBodySink::write(std::span<const std::byte> chunk, std::function<void()> resume) {
  auto& s = *state_;
  std::uint64_t at = 0;
  {
    std::unique_lock lock(s.mu);
    if (s.stop != BodySinkStop::None) return Take::failed;
    // A batch never grows past its buffer: a chunk that does not fit waits for the write in
    // progress, or sends the gathered batch on its way first.
    const bool fits = s.next.size() + chunk.size() <= kBatchBytes || s.next.empty();
    if (s.pending && !fits) {
      s.resume = std::move(resume);
      return Take::busy;
    }
    if (s.control == nullptr || s.control->cancel_token.is_cancelled()) {
      s.stop = BodySinkStop::Cancelled;
      return Take::failed;
    }
    if (s.options.max_bytes && chunk.size() > *s.options.max_bytes - s.taken) {
      s.stop = BodySinkStop::TooLong;
      return Take::failed;
    }
    if (chunk.empty()) return Take::taken;
    if (s.options.hold_body) {
      // Within max_bytes, checked above; counted as it comes, as a direct write is.
      s.held.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      if (s.digest)
        checksum_update(*s.digest, std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()));
      s.taken += chunk.size();
      s.written += chunk.size();
      if (s.progress) {
        s.progress->add(chunk.size());
        s.added += chunk.size();
      }
      return Take::taken;
    }
    if (s.pool == nullptr) {
      s.stop = BodySinkStop::WriteFailed;
      s.error = "no blocking pool";
      return Take::failed;
    }
    if (s.direct && !s.pending && s.next.empty()) {
      s.taken += chunk.size();
      lock.unlock();
      return write_direct(s, chunk);
    }
    bool started = false;
    if (!fits) {
      at = start_write(s);
      started = true;
    }
    if (s.next.capacity() == 0) {
      // Each buffer once, at its full size, when it is first needed: growing one costs a copy
      // and fresh pages, and a body that fits one batch never needs the second. A small body
      // needs no more room than it has bytes.
      if (s.options.buffers) s.next = s.options.buffers->take();
      const std::size_t room = static_cast<std::size_t>(
          std::min<std::uint64_t>(kBatchBytes, std::max<std::uint64_t>(s.options.max_bytes.value_or(kBatchBytes), 1)));
      (void)s.next.reserve(room);  // a refusal shows when a chunk cannot be kept
    }
    if (s.next.empty()) s.next_at = s.options.offset + s.taken;
    s.taken += chunk.size();
    if (!s.next.append(chunk)) {
      s.stop = BodySinkStop::WriteFailed;
      s.error = "no memory for the download's buffer";
      return Take::failed;
    }
    if (!started) {
      if (s.pending || s.next.size() < kBatchBytes) return Take::taken;
      at = start_write(s);
    }
  }
  boost::asio::co_spawn(s.executor, write_on_pool(state_, at), async::TaskEnd(s.executor, "a body write"));
  return Take::taken;
}

void DownloadBodySink::finish(std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> failure;
  std::optional<std::uint64_t> last_at;
  {
    std::lock_guard lock(state_->mu);
    if (state_->pending) {
      state_->done = std::move(done);
      return;
    }
    auto& s = *state_;
    if (s.stop == BodySinkStop::None && s.carry_len > 0 && !carry_into_batch(s, s.carry_len)) {
      s.stop = BodySinkStop::WriteFailed;
      s.error = "no memory for the download's buffer";
    }
    // The last short batch; after direct writes, at least the job that syncs them.
    const bool wrote_direct = s.direct_at > s.options.offset;
    if (s.stop == BodySinkStop::None && (!s.next.empty() || (wrote_direct && s.options.sync_at_end))) {
      s.done = std::move(done);
      last_at = start_write(s);
    } else if (state_->stop != BodySinkStop::None) {
      failure = state_->error.empty() ? "stopped" : state_->error;
    }
  }
  if (last_at) {
    boost::asio::co_spawn(state_->executor, write_on_pool(state_, *last_at),
                          async::TaskEnd(state_->executor, "a body write"));
    return;
  }
  done(std::move(failure));
}

std::uint64_t DownloadBodySink::detach() {
  std::lock_guard lock(state_->mu);
  state_->progress = nullptr;
  state_->control = nullptr;
  return state_->added;
}

bool DownloadBodySink::head_seen() const {
  std::lock_guard lock(state_->mu);
  return state_->head;
}
std::optional<std::string> DownloadBodySink::answer_etag() const {
  std::lock_guard lock(state_->mu);
  return state_->etag;
}
ObjectEncryption DownloadBodySink::answer_encryption() const {
  std::lock_guard lock(state_->mu);
  return state_->encryption;
}
std::uint64_t DownloadBodySink::written() const {
  std::lock_guard lock(state_->mu);
  return state_->written;
}
BodySinkStop DownloadBodySink::stop() const {
  std::lock_guard lock(state_->mu);
  return state_->stop;
}
std::string DownloadBodySink::write_error() const {
  std::lock_guard lock(state_->mu);
  return state_->error;
}
int DownloadBodySink::write_errno() const {
  std::lock_guard lock(state_->mu);
  return state_->write_errno;
}
std::optional<std::uint64_t> DownloadBodySink::size_limit() const { return state_->options.max_bytes; }

bool DownloadBodySink::synced() const {
  std::lock_guard lock(state_->mu);
  return state_->synced;
}
int DownloadBodySink::sync_error() const {
  std::lock_guard lock(state_->mu);
  return state_->sync_errno;
}
file::UniqueFd DownloadBodySink::take_file() {
  std::lock_guard lock(state_->mu);
  if (state_->pending) return {};
  return std::move(state_->file);
}

std::string DownloadBodySink::take_held_body() {
  std::lock_guard lock(state_->mu);
  return std::move(state_->held);
}

std::string DownloadBodySink::finish_checksum() {
  std::lock_guard lock(state_->mu);
  if (!state_->digest) return {};
  std::string text = checksum_finish(std::move(*state_->digest));
  state_->digest.reset();
  return text;
}

}  // namespace qv::transfer
