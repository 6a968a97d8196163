// An operating-system I/O failure, as file work reports it.
#pragma once

#include <string>
#include <system_error>

namespace qv {

// An operating-system I/O failure: its code and the text logs show.
struct IoError {
  std::error_code code;
  std::string text;

  static IoError from_errno(int err);
  bool operator==(const IoError&) const = default;
};

}  // namespace qv
