// The one window, its page policy, the embedded front end and the command permissions.
#pragma once
#include <array>
#include <expected>
#include <string>
#include "platform/webview/application.h"
#include "shell/app_dirs.h"

namespace qv::shell {

// The window icon's sizes in the embedded files, rendered from the installed SVG at build time.
inline constexpr std::array<std::string_view, 3> kWindowIconPaths{"/icons/48.png", "/icons/128.png", "/icons/256.png"};

// The page's content security policy as one header text, directives in their fixed order.
std::string content_security_policy();

// Every command, callable from the window "main" on the program's own origin only.
webview::AllowList command_allow_list();

// The whole configuration; the environment decides only whether the console is forwarded.
std::expected<webview::AppConfig, std::string> build_app_context(const EnvLookup& env);

}  // namespace qv::shell
