/*
 * Asks for the HeadObject of each key from a small pool of coroutines and gathers size and
 * availability in key order. The workers share one board: each claims the next index under its
 * mutex, awaits the request with the mutex released, then stores the answer in the slot of that
 * index. The caller waits for the workers before it reads the slots, and returns either the
 * complete list or one error.
 */
#include "core/copy/copy_plan_heads.h"

#include <boost/asio/this_coro.hpp>

#include <memory>
#include <mutex>
#include <optional>

#include "base/async/task_set.h"
#include "core/aws/error_mapping.h"
#include "core/copy/copy_source.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::copy {
namespace {

namespace asio = boost::asio;
using HeadAnswer = std::expected<HeadedCopySource, CoreError>;

// Shared by the workers, which run on strands of their own.
struct CopyHeadBoard {
  s3::S3ClientHandle client;
  std::string bucket;
  std::vector<std::string> keys;
  std::mutex mutex;
  std::size_t next = 0;
  // Stops further claims only; requests already running still finish and store their answers.
  bool failed = false;
  // Sized to the keys before the workers start, so slots never move. An empty slot is a key
  // without an answer.
  std::vector<std::optional<HeadAnswer>> answers;
};

asio::awaitable<void> copy_head_worker(std::shared_ptr<CopyHeadBoard> board) {
  for (;;) {
    std::size_t i = 0;
    {
      // The lock ends with this block, before the first co_await: held across a suspension, it
      // would block the other workers and might be released on another thread.
      std::lock_guard lock(board->mutex);
      if (board->failed || board->next >= board->keys.size()) co_return;
      i = board->next++;
    }
    const std::string& key = board->keys[i];
    aws::s3::HeadObjectRequest r;
    r.bucket = board->bucket;
    r.key = key;
    auto op = aws::s3::head_object(*board->client.client, std::move(r));
    auto info = co_await std::move(op);
    HeadAnswer answer;
    if (info) {
      answer = HeadedCopySource{info->size, copy_source_unavailable(*info)};
    } else if (transfer::head_refused_without_key(info.error())) {
      // An error that comes back is the real refusal; an empty result marks the key unavailable,
      // with size 0.
      auto refusal = co_await transfer::refusal_behind_bare_400(*board->client.client, board->bucket, key, "copy plan",
                                                                std::move(info.error()));
      if (refusal)
        answer = std::unexpected(std::move(*refusal));
      else
        answer = HeadedCopySource{0, true};
    } else {
      answer = std::unexpected(
          aws_errors::map_s3_sdk_error("HeadObject(copy plan)", info.error(), {.bucket = board->bucket, .key = key}));
    }
    std::lock_guard lock(board->mutex);
    if (!answer) board->failed = true;
    board->answers[i] = std::move(answer);
  }
}

}  // namespace

bool copy_source_unavailable(const aws::s3::ObjectInfo& info) {
  return info.sse_customer_algorithm || transfer::unrestored_archive(info);
}

asio::awaitable<std::expected<std::vector<HeadedCopySource>, CoreError>> head_copy_sources(
    s3::S3ClientHandle client, std::string bucket, std::vector<std::string> keys, std::size_t pool) {
  auto board = std::make_shared<CopyHeadBoard>();
  board->client = std::move(client);
  board->bucket = std::move(bucket);
  board->keys = std::move(keys);
  board->answers.resize(board->keys.size());
  {
    async::TaskSet workers(co_await asio::this_coro::executor);
    // A pool of 0 still gives one worker, and 8 with three keys gives three. Without keys none
    // starts and the result is an empty list.
    const std::size_t count = std::min(std::max<std::size_t>(pool, 1), board->keys.size());
    for (std::size_t w = 0; w < count; ++w) workers.spawn(copy_head_worker(board));
    auto waited = co_await workers.wait_all();
    if (!waited) co_return std::unexpected(CoreError::internal("The copy plan stopped while reading its objects."));
  }
  std::vector<HeadedCopySource> out;
  out.reserve(board->answers.size());
  // Indexes are claimed in ascending order, so when key 5 fails while key 3 is still running and
  // fails later, the error of key 3 is returned.
  for (auto& answer : board->answers) {
    // Keys after a failure were never asked for; the first failure in key order decides.
    if (!answer) continue;
    if (!*answer) co_return std::unexpected(std::move(answer->error()));
    out.push_back(**answer);
  }
  // A shorter list would pair sizes with the wrong keys, so a gap without a recorded failure is an
  // error too.
  if (out.size() != board->keys.size())
    co_return std::unexpected(CoreError::internal("The copy plan stopped while reading its objects."));
  co_return out;
}

}  // namespace qv::copy
