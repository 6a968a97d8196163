#pragma once

#include <string>

namespace qv::webview {

// The layer's own failure: a short lower-case text for logs and fatal messages.
struct WebviewError {
  std::string message;
};

}  // namespace qv::webview
