// Writes whole JSON lines to standard output, one at a time.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace qv::driver {

class LineWriter {
 public:
  void write_line(std::string line);

 private:
  std::mutex mutex_;
};

}  // namespace qv::driver
