/*
 * Assembles the configuration for the single window from constants, the embedded assets and one
 * environment variable. build_app_context stops at the first missing or undecodable asset and
 * returns a message naming it, so a returned configuration has its start page and all its icons.
 * The policy and allow list come from the two functions before it.
 */
#include "shell/app_context.h"

#include "platform/webview/origin.h"
#include "shell/frontend_assets.h"
#include "shell/ipc/command_table.h"

namespace qv::shell {

std::string content_security_policy() {
  // Our bridge talks through script messages, not fetch, so connect-src needs no local http origin.
  return "base-uri 'none'; connect-src ipc:; default-src 'self'; font-src 'self'; form-action 'none'; "
         "frame-ancestors 'none'; frame-src 'none'; img-src 'self' data:; object-src 'none'; "
         "script-src 'self'; style-src 'self'";
}

webview::AllowList command_allow_list() {
  webview::AllowList list;
  // The window name here must equal config.window.label, or the permissions would name a window
  // that does not exist.
  for (const auto& spec : ipc::kCommands) list.permissions.push_back({std::string(spec.name), "main"});
  list.origins.push_back(webview::asset_origin());
  return list;
}

std::expected<webview::AppConfig, std::string> build_app_context(const EnvLookup& env) {
  webview::AppConfig config;
  config.window.label = "main";
  config.window.title = "Quorvane";
  config.window.width = 1200;
  config.window.height = 800;
  config.window.min_width = 800;
  config.window.min_height = 500;
  config.window.start_path = "/index.html";
  config.window.accept_drops = true;
  config.identifier = std::string(kAppIdentifier);
  config.product_name = "Quorvane";
  config.assets = frontend_assets();
  if (!config.assets.find("/index.html")) return std::unexpected("the embedded front end has no /index.html");
  // Icons are stored in path order, 48, 128, then 256, each decompressed from Brotli.
  for (const std::string_view path : kWindowIconPaths) {
    const webview::Asset* icon = config.assets.find(path);
    if (icon == nullptr) return std::unexpected("the program has no window icon " + std::string(path));
    auto png = webview::brotli_decompress(icon->data);
    if (!png) return std::unexpected("the window icon " + std::string(path) + " does not decode: " + png.error());
    config.window.icon_pngs.push_back(std::move(*png));
  }
  config.content_security_policy = content_security_policy();
  config.allow_list = command_allow_list();
  const auto forward = env("QV_FORWARD_CONSOLE");
  // Only the exact value 1 turns forwarding on; unset, empty or "true" leaves it off.
  config.forward_console = forward && *forward == "1";
  return config;
}

}  // namespace qv::shell
