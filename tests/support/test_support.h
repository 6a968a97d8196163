// Helpers shared by the base tests: temporary directories and running a helper case in another
// process (optionally as the unprivileged user 65534) through this same test program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::testing {

// A fresh directory under the system temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

using EnvVars = std::vector<std::pair<std::string, std::string>>;

struct ChildOptions {
  bool as_nobody = false;  // through setpriv --reuid=65534 --regid=65534 --clear-groups
  EnvVars env;
  std::vector<int> keep_fds;  // descriptors the child inherits
  std::string stderr_path;    // when set, the child's standard error goes to this file
};

// Starts this program running only the test `Helpers.DISABLED_<name>`; returns its pid.
int spawn_helper(const std::string& name, const ChildOptions& options);
// Waits for the child; its exit status, or 128 + signal.
int wait_child(int pid);
int run_helper(const std::string& name, const ChildOptions& options);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
unsigned file_mode(const std::filesystem::path& path);
// The variable's value; a helper case fails loudly when it is missing.
std::string env_or_die(const char* name);
// How many lines of `text` hold `needle`.
int count_lines(const std::string& text, std::string_view needle);

}  // namespace qv::testing
