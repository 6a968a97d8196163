#include "core/transfer/download_body_sink.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "base/async/blocking_pool_service.h"
#include "core/transfer/progress_state.h"
#include "core/transfer/transfer_control.h"
#include "platform/aws/s3_object.h"

namespace qv::transfer {

struct DownloadBodySink::State {
  HeldFd file;
  BodySinkOptions options;
  boost::asio::any_io_executor executor;
  async::BlockingPool* pool = nullptr;

  std::mutex mu;  // the client's strand and the pool's completions both touch what follows
  ProgressState* progress = nullptr;  // null once detached
  TransferControl* control = nullptr;
  std::optional<ChecksumState> crc;
  PageBuffer writing;  // on its way to disk
  PageBuffer next;     // taken since that write started; written after it
  std::uint64_t next_at = 0;
  bool pending = false;
  bool head = false;
  std::optional<std::string> etag;
  std::uint64_t taken = 0;
  std::uint64_t written = 0;
  std::uint64_t added = 0;
  BodySinkStop stop = BodySinkStop::None;
  std::string error;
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

int write_all(int fd, const PageBuffer& data, std::uint64_t at) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Chunks are gathered into batches of this size before a write goes to the pool, and gathered
// again while one runs, so the pool is woken once a batch rather than once a chunk, and the
// transport is held up only when a whole batch is waiting. Two of them a range: eight
// downloads of four ranges each hold 32 MiB.
constexpr std::size_t kBatchBytes = 1 << 19;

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
      s.error = err > 0 ? std::error_code(err, std::system_category()).message() : "the file write did not run";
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
      const int err = write_all(s->file.get(), s->writing, at);
      // Only this job touches the checksum while a write is pending.
      if (err == 0 && s->crc) {
        checksum_update(*s->crc, std::span<const std::uint8_t>(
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

DownloadBodySink::DownloadBodySink(HeldFd file, BodySinkOptions options, ProgressState& progress,
                                   TransferControl& control, boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>()) {
  state_->file = std::move(file);
  state_->options = std::move(options);
  state_->executor = std::move(executor);
  state_->pool = async::blocking_pool_of(state_->executor);
  state_->progress = &progress;
  state_->control = &control;
  if (state_->options.crc32) state_->crc.emplace(ChecksumKind::CRC32);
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
  return {};
}

aws::http::ResponseSink::Take DownloadBodySink::write(std::span<const std::byte> chunk, std::function<void()> resume) {
  auto& s = *state_;
  std::uint64_t at = 0;
  {
    std::lock_guard lock(s.mu);
    if (s.stop != BodySinkStop::None) return Take::failed;
    // A batch never grows past its buffer: a chunk that does not fit waits for the write in
    // progress, or sends the gathered batch on its way first.
    const bool fits = s.next.size() + chunk.size() <= kBatchBytes || s.next.empty();
    if (s.pending && !fits) {
      s.resume = std::move(resume);
      return Take::busy;
    }
    if (s.control == nullptr || s.control->cancelled.load()) {
      s.stop = BodySinkStop::Cancelled;
      return Take::failed;
    }
    if (s.options.max_bytes && chunk.size() > *s.options.max_bytes - s.taken) {
      s.stop = BodySinkStop::TooLong;
      return Take::failed;
    }
    if (chunk.empty()) return Take::taken;
    if (s.pool == nullptr) {
      s.stop = BodySinkStop::WriteFailed;
      s.error = "no blocking pool";
      return Take::failed;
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
  boost::asio::co_spawn(s.executor, write_on_pool(state_, at), boost::asio::detached);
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
    if (state_->stop == BodySinkStop::None && !state_->next.empty()) {
      // The last short batch.
      state_->done = std::move(done);
      last_at = start_write(*state_);
    } else if (state_->stop != BodySinkStop::None) {
      failure = state_->error.empty() ? "stopped" : state_->error;
    }
  }
  if (last_at) {
    boost::asio::co_spawn(state_->executor, write_on_pool(state_, *last_at), boost::asio::detached);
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
std::optional<std::uint64_t> DownloadBodySink::size_limit() const { return state_->options.max_bytes; }

bool DownloadBodySink::synced() const {
  std::lock_guard lock(state_->mu);
  return state_->synced;
}
int DownloadBodySink::sync_error() const {
  std::lock_guard lock(state_->mu);
  return state_->sync_errno;
}
std::string DownloadBodySink::finish_crc32() {
  std::lock_guard lock(state_->mu);
  if (!state_->crc) return {};
  std::string text = checksum_finish(std::move(*state_->crc));
  state_->crc.reset();
  return text;
}

}  // namespace qv::transfer
