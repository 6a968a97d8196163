// The IPC commands: the one list, shared with the front end, of names and the arguments each reads.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace qv::ipc {

struct CommandSpec {
  std::string_view name;
  bool request;  // reads "request"
  bool channel;  // reads "onEvent"
};

#include "shell/ipc/command_list.inc"

// Exact, byte-for-byte match of the whole name; no allocation.
std::optional<std::size_t> find_command(std::string_view name);

}  // namespace qv::ipc
