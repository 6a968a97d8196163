// Starting a child program: posix_spawn with the signal state of a fresh process and none of this
// process's descriptors past the standard three.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace qv::process {

struct SpawnOptions {
  // Standard input from /dev/null instead of ours.
  bool stdin_null = false;
  // A descriptor the child gets as its standard output instead of ours.
  std::optional<int> stdout_fd;
  // Its own process group, so that ending the group ends whatever the child started too.
  bool own_process_group = false;
};

// Starts argv[0], looked up on PATH, with argv and this process's environment, and returns its
// pid; the caller reaps it. The strings are passed as they are, never copied (they may be
// secrets the caller wipes). The child's signal mask is empty and every signal has its default
// action, whatever this thread set.
std::expected<pid_t, std::error_code> spawn_program(std::span<const std::string> argv,
                                                    const SpawnOptions& options = {});

}  // namespace qv::process
