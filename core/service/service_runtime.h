// The runtime a command's work belongs on.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace qv::s3 {
class S3Clients;
}

namespace qv {

// Commands run on a strand of their own; tasks and HTTP belong on the runtime beneath it.
boost::asio::awaitable<boost::asio::any_io_executor> runtime_executor();

// The same runtime, after the client cache was given it: the cache builds its HTTP transport on
// the runtime the first command reaches it from.
boost::asio::awaitable<boost::asio::any_io_executor> attach_clients(s3::S3Clients& clients);

}  // namespace qv
