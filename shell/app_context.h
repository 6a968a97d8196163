// The one window, its page policy, the embedded front end and the command permissions.
#pragma once
#include <expected>
#include <string>
#include "platform/webview/application.h"
#include "shell/app_dirs.h"

namespace qv::shell {

// The page's content security policy as one header text, directives in their fixed order.
std::string content_security_policy();

// Every command, callable from the window "main" on the program's own origin only.
webview::AllowList command_allow_list();

// The whole configuration; the environment decides only whether the console is forwarded.
std::expected<webview::AppConfig, std::string> build_app_context(const EnvLookup& env);

}  // namespace qv::shell
