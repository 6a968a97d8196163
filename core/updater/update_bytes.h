// A download held whole in memory: anonymous pages that grow in place or move by remapping, so
// growing never copies the bytes already received and never holds two copies at once. Pages are
// mapped in a few MiB ahead of the data, in one call each time, rather than one fault per page.
#pragma once

#include <cstddef>
#include <span>

namespace qv::updater {

class UpdateBytes {
 public:
  UpdateBytes() = default;
  UpdateBytes(UpdateBytes&& other) noexcept;
  UpdateBytes& operator=(UpdateBytes&& other) noexcept;
  UpdateBytes(const UpdateBytes&) = delete;
  UpdateBytes& operator=(const UpdateBytes&) = delete;
  ~UpdateBytes();

  // False when the memory cannot be had; the bytes held stay as they were.
  bool reserve(std::size_t capacity);
  bool append(std::span<const std::byte> chunk);

  std::span<const std::byte> bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  void release() noexcept;

  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t populated_ = 0;  // bytes from the start whose pages are already mapped in
};

}  // namespace qv::updater
