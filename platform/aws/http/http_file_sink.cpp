/*
 * Writes response chunks to a file one at a time on the blocking pool. `write` copies a chunk into
 * the shared state, marks it pending and spawns `write_on_pool`, which records the outcome and
 * then calls whatever `resume` or `done` was left meanwhile. The coroutine holds the state by
 * shared pointer, so buffer and descriptor outlive the `FileSink` if a write is still running. An
 * error stays set, and refuses further chunks, until `restart`.
 */
#include "platform/aws/http/http_file_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>

#include <cerrno>
#include <mutex>
#include <vector>

#include "base/async/blocking_pool_service.h"
#include "base/async/task_end.h"
#include "base/file/unique_fd.h"

namespace qv::aws::http {

struct FileSink::State {
  file::UniqueFd fd;
  FileSinkOptions options;
  boost::asio::any_io_executor executor;
  async::BlockingPool* pool = nullptr;

  std::mutex mu;                  // the strand and the pool's completion both touch what follows
  std::vector<std::byte> buffer;  // the chunk being written; one write at a time
  // While true, the pool reads `buffer` without the lock, so nothing else may change it.
  bool pending = false;
  // Bytes accepted by `write`; it runs ahead of `written` until the pool has finished the chunk.
  std::uint64_t taken = 0;
  std::uint64_t written = 0;
  std::optional<std::string> error;
  std::function<void()> resume;
  std::function<void(std::optional<std::string>)> done;
};

namespace {

std::optional<std::error_code> write_all(int fd, const std::vector<std::byte>& data, std::uint64_t at) {
  std::size_t done = 0;
  // pwrite may store fewer bytes than asked, so the loop goes on from where it stopped.
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::system_category());
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

boost::asio::awaitable<void> write_on_pool(std::shared_ptr<FileSink::State> s, std::uint64_t at) {
  auto work = [s, at] { return write_all(s->fd.get(), s->buffer, at); };
  auto ran = co_await async::spawn_blocking(*s->pool, std::move(work));
  std::function<void()> resume;
  std::function<void(std::optional<std::string>)> done;
  std::optional<std::string> error;
  {
    std::lock_guard lock(s->mu);
    s->pending = false;
    // Two layers of result: `ran` is empty when the pool did not run the work, while `*ran` holds
    // an error when the write itself failed.
    if (!ran)
      s->error = "the file write did not run";
    else if (*ran)
      s->error = "could not write the file: " + (*ran)->message();
    else
      s->written += s->buffer.size();
    resume = std::move(s->resume);
    done = std::move(s->done);
    // Copied, not moved, because a later `write` or `finish` must still find the error.
    error = s->error;
  }
  // Called after the lock is released: either callback may lead back into `write` or `finish`,
  // which take the same mutex.
  if (resume) resume();
  if (done) done(std::move(error));
}

}  // namespace

FileSink::FileSink(int fd, FileSinkOptions options, boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>()) {
  state_->fd.reset(fd);
  state_->options = options;
  state_->executor = std::move(executor);
  state_->pool = async::blocking_pool_of(state_->executor);
}

FileSink::~FileSink() = default;

std::expected<std::shared_ptr<FileSink>, std::error_code> FileSink::open(const std::filesystem::path& path,
                                                                         FileSinkOptions options,
                                                                         boost::asio::any_io_executor executor) {
  // Checked before opening, so the constructor always finds a pool and a refusal leaves no
  // descriptor to close.
  if (!async::blocking_pool_of(executor))
    return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
  // Neither creates nor truncates: a missing file is an error, and bytes outside the written range
  // stay as they are.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return std::shared_ptr<FileSink>(new FileSink(fd, options, std::move(executor)));
}

std::expected<void, std::string> FileSink::begin(const HttpResponse&) { return {}; }

ResponseSink::Take FileSink::write(std::span<const std::byte> chunk, std::function<void()> resume) {
  auto& s = *state_;
  std::uint64_t at = 0;
  {
    std::lock_guard lock(s.mu);
    if (s.error) return Take::failed;
    if (s.pending) {
      s.resume = std::move(resume);
      return Take::busy;
    }
    // `taken` never exceeds `max_bytes`, so the subtraction cannot wrap. With a limit of 100 and
    // 90 taken, a chunk of 20 fails whole, as only 10 are left.
    if (s.options.max_bytes && chunk.size() > *s.options.max_bytes - s.taken) {
      s.error = "the body is longer than the " + std::to_string(*s.options.max_bytes) + " bytes expected";
      return Take::failed;
    }
    s.buffer.assign(chunk.begin(), chunk.end());
    s.pending = true;
    // Read before `taken` grows: offset 1000 with 90 taken puts this chunk at 1090.
    at = s.options.offset + s.taken;
    s.taken += chunk.size();
  }
  boost::asio::co_spawn(s.executor, write_on_pool(state_, at), async::TaskEnd(s.executor, "a body write"));
  return Take::taken;
}

void FileSink::finish(std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> error;
  {
    std::lock_guard lock(state_->mu);
    if (state_->pending) {
      state_->done = std::move(done);
      return;
    }
    error = state_->error;
  }
  done(std::move(error));
}

bool FileSink::restart() {
  std::lock_guard lock(state_->mu);
  // A write still running would add its size to `written` after the reset, so the restart is
  // refused.
  if (state_->pending) return false;
  state_->taken = 0;
  state_->written = 0;
  state_->error.reset();
  return true;
}

std::uint64_t FileSink::bytes_written() const {
  std::lock_guard lock(state_->mu);
  return state_->written;
}

}  // namespace qv::aws::http
