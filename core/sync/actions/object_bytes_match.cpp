/*
 * Answers whether an object and a local file hold the same bytes by downloading the object and
 * comparing it as it arrives, without storing it. The file is opened and its size checked first;
 * then the transfer hands chunks to a sink, which copies one at a time and has the pool compare it
 * with the same range of the file. The sink and the pool's completion share a mutex-guarded state,
 * where `pending` marks a comparison under way. A chunk that comes too early, or the end of the
 * transfer, waits until that comparison is over.
 */
#include "core/sync/actions/object_bytes_match.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/async/blocking_pool_service.h"
#include "base/async/task_end.h"
#include "base/file/unique_fd.h"
#include "core/aws/error_mapping.h"
#include "core/blocking/blocking.h"
#include "core/errors/local_io_error.h"
#include "platform/aws/http/http_response_sink.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::sync {
namespace {

namespace asio = boost::asio;

struct CompareState {
  file::UniqueFd fd;
  std::uint64_t size = 0;  // of the file, and so of the object when they match
  asio::any_io_executor executor;
  async::BlockingPool* pool = nullptr;

  std::mutex mu;                 // the transfer's strand and the pool's completion both touch what follows
  std::vector<std::byte> chunk;  // the object's bytes being compared; one comparison at a time
  // Counts bytes handed to a comparison, not bytes found equal, so it proves a match only together
  // with no failure and nothing pending.
  std::uint64_t taken = 0;
  // While set, the pool reads `chunk` without the lock, so nothing may change `chunk` until it is
  // cleared.
  bool pending = false;
  bool differs = false;
  std::optional<IoError> read_error;
  std::function<void()> resume;
  std::function<void(std::optional<std::string>)> done;

  // Call with `mu` held, as it reads fields that the pool's completion writes.
  std::optional<std::string> failure() const {
    if (differs) return "the object's bytes differ from the file's";
    if (read_error) return "the file could not be read: " + read_error->text;
    return std::nullopt;
  }
};

// Whether the file holds `chunk` at `at`. Blocking.
std::expected<bool, IoError> file_holds(int fd, const std::vector<std::byte>& chunk, std::uint64_t at,
                                        std::vector<std::byte>& mine) {
  mine.resize(chunk.size());
  std::size_t got = 0;
  // pread may return less than asked, so the range is filled in steps. It takes its own offset and
  // leaves the file position alone, so a restarted transfer needs no seek.
  while (got < mine.size()) {
    const ssize_t n = ::pread(fd, mine.data() + got, mine.size() - got, static_cast<off_t>(at + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0) return false;  // the file is shorter than the object
    got += static_cast<std::size_t>(n);
  }
  return std::memcmp(mine.data(), chunk.data(), chunk.size()) == 0;
}

asio::awaitable<void> compare_on_pool(std::shared_ptr<CompareState> s, std::uint64_t at) {
  auto work = [s, at] {
    std::vector<std::byte> mine;
    return file_holds(s->fd.get(), s->chunk, at, mine);
  };
  auto ran = co_await async::spawn_blocking(*s->pool, std::move(work));
  std::function<void()> resume;
  std::function<void(std::optional<std::string>)> done;
  std::optional<std::string> failure;
  {
    std::lock_guard lock(s->mu);
    s->pending = false;
    // Three layers are told apart: the task did not run to its end, the file could not be read, or
    // the bytes were compared and differ.
    if (!ran)
      s->read_error = IoError{background_task_failed(), "background task failed"};
    else if (!*ran)
      s->read_error = ran->error();
    else if (!**ran)
      s->differs = true;
    // Moved out under the lock but called after it is released, because resume may lead straight
    // back into write, which locks the same mutex.
    resume = std::move(s->resume);
    done = std::move(s->done);
    failure = s->failure();
  }
  if (resume) resume();
  if (done) done(std::move(failure));
}

// Holds no state of its own; a comparison still running shares CompareState and so can outlive the
// sink.
class CompareSink final : public aws::http::ResponseSink {
 public:
  explicit CompareSink(std::shared_ptr<CompareState> state) : s_(std::move(state)) {}

  std::expected<void, std::string> begin(const aws::http::HttpResponse&) override { return {}; }

  Take write(std::span<const std::byte> chunk, std::function<void()> resume) override {
    std::uint64_t at = 0;
    {
      std::lock_guard lock(s_->mu);
      // A comparison reports after write has returned, so a difference in one chunk stops the
      // transfer at a later call.
      if (s_->failure()) return Take::failed;
      if (s_->pending) {
        // Nothing of this chunk is stored; the callback runs once the current comparison is done.
        s_->resume = std::move(resume);
        return Take::busy;
      }
      if (chunk.empty()) return Take::taken;
      // `taken` never exceeds `size`, so the subtraction cannot wrap. With a size of 10 and 8
      // taken, a chunk of 3 is more than the 2 left.
      if (chunk.size() > s_->size - s_->taken) {
        s_->differs = true;  // the object is longer than the file
        return Take::failed;
      }
      // Copied because the comparison runs on after this call returns.
      s_->chunk.assign(chunk.begin(), chunk.end());
      s_->pending = true;
      at = s_->taken;
      s_->taken += chunk.size();
    }
    asio::co_spawn(s_->executor, compare_on_pool(s_, at), async::TaskEnd(s_->executor, "a byte comparison"));
    return Take::taken;
  }

  void finish(std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> failure;
    {
      std::lock_guard lock(s_->mu);
      // The last chunk may still be under comparison, so the callback is parked for
      // compare_on_pool to call with the final verdict.
      if (s_->pending) {
        s_->done = std::move(done);
        return;
      }
      failure = s_->failure();
    }
    done(std::move(failure));
  }

  // Another attempt compares from the first byte again; a difference already seen is final.
  bool restart() override {
    std::lock_guard lock(s_->mu);
    // Refused while a comparison runs, since its late result would be counted against the new
    // attempt.
    if (s_->pending || s_->failure()) return false;
    s_->taken = 0;
    return true;
  }

  std::optional<std::uint64_t> size_limit() const override { return s_->size; }

 private:
  std::shared_ptr<CompareState> s_;
};

}  // namespace

asio::awaitable<std::expected<bool, CoreError>> object_matches_local_file(const SyncActionContext& context,
                                                                          const RemoteEntry& remote,
                                                                          std::filesystem::path path) {
  auto state = std::make_shared<CompareState>();
  state->executor = co_await asio::this_coro::executor;
  state->pool = async::blocking_pool_of(state->executor);
  if (state->pool == nullptr)
    co_return std::unexpected(io_error_message(IoError::from_errno(ENOSYS), path, LocalIo::ReadFile));
  auto open = [state, path]() -> std::expected<bool, IoError> {
    state->fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!state->fd) return std::unexpected(IoError::from_errno(errno));
    struct stat st {};
    if (::fstat(state->fd.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
    // The size of anything but a regular file is no measure of its content, so it is refused
    // before the sizes are compared.
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
    state->size = static_cast<std::uint64_t>(st.st_size);
    return true;
  };
  auto opened = co_await run_blocking(std::move(open));
  if (!opened) co_return std::unexpected(io_error_message(opened.error(), path, LocalIo::ReadFile));
  // Different sizes settle the answer without a request.
  if (state->size != remote.size) co_return false;

  aws::s3::GetObjectRequest request;
  request.bucket = context.bucket;
  request.key = remote.key;
  // Only the version the cycle listed is compared; another one fails the read.
  request.if_match = remote.etag;
  request.response_sink = std::make_shared<CompareSink>(state);
  auto op = aws::s3::get_object(*context.client.client, std::move(request));
  auto got = co_await std::move(op);
  {
    std::lock_guard lock(state->mu);
    // Looked at before the request's own result: the sink makes the transfer fail on a difference,
    // and that error would otherwise hide a plain "no".
    if (state->differs) co_return false;
    if (state->read_error) co_return std::unexpected(io_error_message(*state->read_error, path, LocalIo::ReadFile));
  }
  if (!got) {
    co_return std::unexpected(
        aws_errors::map_s3_sdk_error("GetObject", got.error(), {.bucket = context.bucket, .key = remote.key}));
  }
  std::lock_guard lock(state->mu);
  // A body that ended early can match in all it delivered, so the count must also reach the file's
  // size. An empty file and an empty object give 0 and 0, which is a match.
  co_return state->taken == state->size;
}

}  // namespace qv::sync
