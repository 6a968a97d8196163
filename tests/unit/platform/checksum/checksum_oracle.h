// The Python reference checksums and the byte pattern both sides generate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/unit/platform/aws/sigv4/oracle_runner.h"

namespace qv::checksum::testing {

// b[i] = (i * 167 + 13 + (i >> 9)) mod 256, for i from `start`; the oracle makes the same bytes.
inline std::vector<std::uint8_t> pattern(std::uint64_t start, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  for (std::size_t k = 0; k < length; ++k) {
    const std::uint64_t i = start + k;
    out[k] = static_cast<std::uint8_t>(i * 167 + 13 + (i >> 9));
  }
  return out;
}

inline nlohmann::json pattern_part(std::uint64_t start, std::size_t length) {
  return {{"pattern", {start, length}}};
}
inline nlohmann::json zeros_part(std::uint64_t n) { return {{"zeros", n}}; }

// {id: {"CRC32": text, ...}} for {"cases": [...]}; empty with `error` set when it fails.
inline nlohmann::json run_checksum_oracle(const nlohmann::json& cases, std::string& error) {
  return aws::testing::run_oracle(QV_PYTHON, QV_CHECKSUM_ORACLE, nlohmann::json{{"cases", cases}}, error);
}

}  // namespace qv::checksum::testing
