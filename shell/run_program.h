// Running a desktop program with one argument, without a shell, and waiting for it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/store/store_writer.h"

namespace qv::shell {

// Looks `program` up on PATH; a start failure, a signal or a non-zero exit is the error.
std::expected<void, IoError> run_program_with_argument(const std::string& program, std::string_view argument);

}  // namespace qv::shell
