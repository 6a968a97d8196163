/*
 * Holds received bytes in one private anonymous mapping that a single UpdateBytes owns. append
 * makes room through reserve, asks the kernel to map the next pages, then copies the chunk to the
 * end. Throughout, size_ <= populated_ <= capacity_, and moving or releasing resets all four
 * fields together.
 */
#include "core/updater/update_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qv::updater {
namespace {

constexpr std::size_t kPopulateStep = 4u << 20;

// With 4096-byte pages, 4097 becomes 8192, while 4096 and 0 stay as they are.
std::size_t page_rounded(std::size_t n) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

}  // namespace

UpdateBytes::UpdateBytes(UpdateBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      populated_(std::exchange(other.populated_, 0)) {}

UpdateBytes& UpdateBytes::operator=(UpdateBytes&& other) noexcept {
  // Without this test a self-move would unmap the very bytes it is meant to keep.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    populated_ = std::exchange(other.populated_, 0);
  }
  return *this;
}

UpdateBytes::~UpdateBytes() { release(); }

void UpdateBytes::release() noexcept {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  populated_ = 0;
}

bool UpdateBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  const std::size_t rounded = page_rounded(capacity);
  // mremap may move the mapping, so a span taken from bytes() earlier is no longer valid after
  // growth. The fields change only after success, which leaves the old mapping usable on failure.
  void* mapped = data_ == nullptr ? ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                  : ::mremap(data_, capacity_, rounded, MREMAP_MAYMOVE);
  if (mapped == MAP_FAILED) return false;
  data_ = static_cast<std::byte*>(mapped);
  capacity_ = rounded;
  // Large pages where the kernel offers them; a refusal changes nothing.
  (void)::madvise(data_, capacity_, MADV_HUGEPAGE);
  return true;
}

bool UpdateBytes::append(std::span<const std::byte> chunk) {
  if (chunk.empty()) return true;
  // Asking for at least double keeps the number of remaps low when many small chunks arrive.
  if (size_ + chunk.size() > capacity_ && !reserve(std::max(size_ + chunk.size(), capacity_ * 2))) return false;
  if (size_ + chunk.size() > populated_) {
    const std::size_t end =
        std::min(capacity_, page_rounded(std::max(size_ + chunk.size(), populated_ + kPopulateStep)));
    // Older kernels refuse MADV_POPULATE_WRITE; the pages then fault in one by one as before.
    (void)::madvise(data_ + populated_, end - populated_, MADV_POPULATE_WRITE);
    // Advanced even when the kernel refuses, so the same range is not asked for again. It stays on
    // a page boundary, which madvise needs for its start address.
    populated_ = end;
  }
  std::memcpy(data_ + size_, chunk.data(), chunk.size());
  size_ += chunk.size();
  return true;
}

}  // namespace qv::updater
