// A vector whose first N elements live inside it, for the few items one
// request signing collects (headers, query parameters) without allocating.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace qv::aws {

template <class T, std::size_t N>
class SmallVector {
 public:
  void push_back(const T& item) {
    if (size_ < inline_.size()) {
      inline_[size_] = item;
    } else {
      if (heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
      heap_.push_back(item);
    }
    ++size_;
  }
  std::size_t size() const { return size_; }
  std::span<T> items() { return size_ <= N ? std::span<T>(inline_).first(size_) : std::span<T>(heap_); }
  std::span<const T> items() const {
    return size_ <= N ? std::span<const T>(inline_).first(size_) : std::span<const T>(heap_);
  }

 private:
  std::array<T, N> inline_{};
  std::vector<T> heap_;
  std::size_t size_ = 0;
};

}  // namespace qv::aws
