// How the S3 answers leave out a value: as empty text.
#pragma once

#include <optional>
#include <string>

namespace qv::aws::s3 {

// Empty text as none.
inline std::optional<std::string> present_text(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace qv::aws::s3
