// A response sink that writes the body into a file from a fixed offset, with pwrite on the
// blocking pool so that no disk work runs on the thread that drives the connections.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/aws/http/http_response_sink.h"

namespace qv::aws::http {

struct FileSinkOptions {
  std::uint64_t offset = 0;  // where the first body byte goes
  // A body longer than this fails the transfer; nothing past it is written.
  std::optional<std::uint64_t> max_bytes;
};

class FileSink final : public ResponseSink, public std::enable_shared_from_this<FileSink> {
 public:
  // Opens an existing file for writing. The executor's context must have a blocking pool
  // attached (async::attach_blocking_pool); the runtime's has.
  static std::expected<std::shared_ptr<FileSink>, std::error_code> open(const std::filesystem::path& path,
                                                                        FileSinkOptions options,
                                                                        boost::asio::any_io_executor executor);
  ~FileSink() override;

  std::expected<void, std::string> begin(const HttpResponse& head) override;
  Take write(std::span<const std::byte> chunk, std::function<void()> resume) override;
  void finish(std::function<void(std::optional<std::string>)> done) override;
  // Positional writes: another attempt simply writes the same bytes again.
  bool restart() override;

  // Bytes of this attempt on disk (written, not only taken).
  std::uint64_t bytes_written() const;

  struct State;

 private:
  FileSink(int fd, FileSinkOptions options, boost::asio::any_io_executor executor);
  std::shared_ptr<State> state_;
};

}  // namespace qv::aws::http
