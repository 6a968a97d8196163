// Texts many transfer rows repeat (accounts, buckets, folders), held once and counted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace qv::transfer {

class TextPool;

// One reference to a pooled text; copies add a reference and the last one frees the text.
// Not thread-safe: made, copied and destroyed only under the lock of the pool's owner.
class SharedText {
 public:
  SharedText() = default;
  SharedText(const SharedText& other);
  SharedText(SharedText&& other) noexcept;
  SharedText& operator=(SharedText other) noexcept;
  ~SharedText();

  std::string_view view() const;
  bool operator==(const SharedText& other) const { return node_ == other.node_; }

 private:
  friend class TextPool;
  struct Node;
  explicit SharedText(Node* node);
  void release();
  Node* node_ = nullptr;  // none for the empty text
};

// Every handle it gave out must be gone before it is.
class TextPool {
 public:
  TextPool() = default;
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;
  ~TextPool();

  SharedText intern(std::string_view text);
  // Distinct texts held.
  std::size_t size() const { return nodes_.size(); }

 private:
  friend class SharedText;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    std::size_t operator()(const SharedText::Node* node) const;
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const SharedText::Node* a, const SharedText::Node* b) const { return a == b; }
    bool operator()(std::string_view a, const SharedText::Node* b) const;
    bool operator()(const SharedText::Node* a, std::string_view b) const { return (*this)(b, a); }
  };
  std::unordered_set<SharedText::Node*, Hash, Equal> nodes_;
};

}  // namespace qv::transfer
