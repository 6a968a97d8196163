// The accounts_* commands.
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {

void register_accounts_commands(std::map<std::string, Handler, std::less<>>& /*table*/) {}

}  // namespace qv::ipc
