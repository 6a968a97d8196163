// A byte buffer for large, short-lived transfer batches, taken straight from the kernel: a
// freed buffer goes back at once instead of staying in the arena of whichever thread freed it,
// so the resident size of many downloads at once is what they hold, not what they once held.
#pragma once

#include <cstddef>
#include <span>

namespace qv::transfer {

class PageBuffer {
 public:
  PageBuffer() = default;
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer();

  std::byte* data() { return data_; }
  const std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }

  // Room for at least `n` bytes, keeping what is held. False when the kernel gave none.
  bool reserve(std::size_t n);
  // Appends `bytes`, growing when they do not fit. False (nothing appended) without memory.
  bool append(std::span<const std::byte> bytes);

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace qv::transfer
