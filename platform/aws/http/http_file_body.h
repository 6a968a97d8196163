// A request body read from a byte range of a file with pread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/aws/http/http_types.h"

namespace qv::aws::http {

// Opens `path` and returns a streamed body of `length` bytes starting at `offset`.
// The file stays open as long as the body (or a copy of it) lives. A file that turns out
// shorter than the range fails the read instead of sending fewer bytes.
std::expected<StreamBody, std::error_code> file_range_body(const std::filesystem::path& path, std::uint64_t offset,
                                                           std::uint64_t length);

}  // namespace qv::aws::http
