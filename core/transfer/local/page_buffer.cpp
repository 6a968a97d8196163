/*
 * Moves, grows and frees a byte buffer that lives in one anonymous private mapping. One object
 * owns the mapping at a time, data_ is null exactly while capacity_ is 0, and munmap gets the same
 * length that mmap was asked for.
 */
#include "core/transfer/local/page_buffer.h"

#include <sys/mman.h>

#include <cstring>
#include <utility>

namespace qv::transfer {

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PageBuffer::~PageBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

// Grows to exactly n with no spare room, so an append that has to grow copies everything held so
// far. When mmap fails, the old buffer is left as it was.
bool PageBuffer::reserve(std::size_t n) {
  if (n <= capacity_) return true;
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  auto* fresh = static_cast<std::byte*>(p);
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = fresh;
  capacity_ = n;
  return true;
}

bool PageBuffer::append(std::span<const std::byte> bytes) {
  if (bytes.empty()) return true;
  // Written as a subtraction because size_ never exceeds capacity_, so it cannot wrap.
  if (bytes.size() > capacity_ - size_ && !reserve(size_ + bytes.size())) return false;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

}  // namespace qv::transfer
