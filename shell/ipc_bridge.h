// Hands the web view's page calls to the GTK-free dispatcher.
#pragma once
#include <memory>
#include "platform/webview/invocation.h"
#include "shell/ipc/dispatcher.h"
#include "shell/ipc/invocation.h"

namespace qv::shell {

// The page call as the dispatcher takes it: the body, the reply over the responder, the channels.
ipc::Invocation to_ipc_invocation(webview::Invocation call);

// One entry per command of the shared list, each routed to the dispatcher.
webview::CommandTable ipc_command_table(std::shared_ptr<ipc::Dispatcher> dispatcher);

}  // namespace qv::shell
