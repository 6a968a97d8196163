// Runs the standard chain once with this process's environment and prints how it ended:
// "ok <provider name>" or "failed <kind number>". For the traffic test, which runs it under
// strace.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>

#include "platform/aws/credentials/credentials_chain.h"
#include "platform/aws/http/http_client.h"

int main() {
  using namespace qv::aws;
  boost::asio::io_context io;
  auto client = http::HttpClient::create(io.get_executor());
  if (!client) return 2;
  auto http = std::make_shared<http::HttpClient>(std::move(*client));
  auto chain = load_default_credentials_chain(std::nullopt, process_provider_environment(http));
  if (!chain) {
    std::puts("none");
    return 0;
  }
  auto fut = boost::asio::co_spawn(io, chain->resolve(), boost::asio::use_future);
  io.run();
  auto result = fut.get();
  http.reset();
  io.restart();
  io.run();
  if (result) {
    std::printf("ok %s\n", result->provider_name.c_str());
  } else {
    std::printf("failed %d\n", static_cast<int>(result.error().kind));
  }
  return 0;
}
