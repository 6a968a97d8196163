/*
 * Finds the executor beneath a command's strand and hands it to the S3 client cache.
 */
#include "core/service/service_runtime.h"

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/s3/s3_clients.h"

namespace qv {

namespace asio = boost::asio;

asio::awaitable<asio::any_io_executor> runtime_executor() {
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  // Matches just a strand over `any_io_executor` and peels off one layer; other executors come
  // back unchanged.
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) co_return strand->get_inner_executor();
  co_return ex;
}

asio::awaitable<asio::any_io_executor> attach_clients(s3::S3Clients& clients) {
  auto find = runtime_executor();
  auto ex = co_await std::move(find);
  clients.attach_runtime(ex);
  co_return ex;
}

}  // namespace qv
