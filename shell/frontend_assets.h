// The built front end, compressed into the program at build time.
#pragma once

#include "platform/webview/assets.h"

namespace qv::shell {

const webview::AssetTable& frontend_assets();

}  // namespace qv::shell
