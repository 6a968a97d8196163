#pragma once

#include <unistd.h>

#include <utility>

namespace qv::file {

// Owns one descriptor and closes it on every path.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, so that a failing close is seen.
  bool close() { return ::close(release()) == 0; }

 private:
  int fd_;
};

}  // namespace qv::file
