// Buckets and objects: listing, versioning, details and presigned links.
#include "shell/ipc/dispatcher.h"

namespace qv::ipc {

void register_browse_commands(std::map<std::string, Handler, std::less<>>& /*table*/) {}

}  // namespace qv::ipc
