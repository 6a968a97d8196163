// The logger's output: whole records, redacted, written under one process-wide lock.
#pragma once

#include <expected>
#include <string_view>
#include <system_error>

#include "core/log/format.h"

namespace qv::log {

// Writes all of `bytes` to `fd` while holding the standard-error lock, resuming after signals
// and partial writes. A closed descriptor (EBADF) counts as written.
std::expected<void, std::error_code> write_whole_locked(int fd, std::string_view bytes);

// Renders `line` (UTF-8 repair, redaction of the whole text, then colour) and writes it whole.
std::expected<void, std::error_code> write_log_record(int fd, const LogLine& line, bool colour);

// The bytes of one formatted record (line feed included), repaired, redacted and written whole
// to standard error.
std::expected<void, std::error_code> write_log_record(std::string_view bytes);

}  // namespace qv::log
