/*
 * Maps a command's name to its index in the shared list by linear scan.
 */
#include "shell/ipc/command_table.h"

namespace qv::ipc {

std::optional<std::size_t> find_command(std::string_view name) {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    if (kCommands[i].name.size() == name.size() && kCommands[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace qv::ipc
