// How the core shows a web page in the user's browser.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "core/store/store_writer.h"

namespace qv {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Answers once the desktop accepted or refused the address, never after the browser's exit;
  // holds no thread while it waits.
  virtual boost::asio::awaitable<std::expected<void, IoError>> open_url(std::string url) = 0;
};

}  // namespace qv
