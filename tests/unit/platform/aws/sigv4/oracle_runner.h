// Runs a Python oracle script on JSON input and returns its JSON output.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <unistd.h>

namespace qv::aws::testing {

inline std::string temp_path(const char* stem) {
  std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" +
                     stem + "XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd >= 0) close(fd);
  return path;
}

// Empty result and a message in `error` when the oracle fails.
inline nlohmann::json run_oracle(const std::string& python, const std::string& script,
                                 const nlohmann::json& input, std::string& error) {
  const std::string in = temp_path("qv-oracle-in-");
  const std::string out = temp_path("qv-oracle-out-");
  std::ofstream(in) << input.dump();
  const std::string cmd = "'" + python + "' '" + script + "' < '" + in + "' > '" + out + "'";
  const int rc = std::system(cmd.c_str());
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  std::remove(in.c_str());
  std::remove(out.c_str());
  if (rc != 0) {
    error = "oracle exited with status " + std::to_string(rc);
    return {};
  }
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded()) error = "oracle printed no JSON";
  return parsed;
}

}  // namespace qv::aws::testing
