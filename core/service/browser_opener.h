// How the core shows a web page in the user's browser.
#pragma once

#include <expected>
#include <string_view>

#include "core/store/store_writer.h"

namespace qv {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // May block until the desktop accepted or refused the address; run it on the blocking pool.
  virtual std::expected<void, IoError> open_url(std::string_view url) = 0;
};

}  // namespace qv
