/*
 * Keeps one counted node per distinct text. Interning finds or makes the node, handles raise and
 * lower its count, and the last handle removes it from the pool.
 */
#include "core/transfer/queue/shared_text.h"

#include <utility>

namespace qv::transfer {

struct SharedText::Node {
  std::string text;
  std::size_t refs = 0;
  TextPool* pool = nullptr;
};

SharedText::SharedText(Node* node) : node_(node) {
  if (node_) ++node_->refs;
}

SharedText::SharedText(const SharedText& other) : SharedText(other.node_) {}

SharedText::SharedText(SharedText&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}

// The by-value parameter leaves with the old node and releases it, which also makes
// self-assignment work.
SharedText& SharedText::operator=(SharedText other) noexcept {
  std::swap(node_, other.node_);
  return *this;
}

SharedText::~SharedText() { release(); }

std::string_view SharedText::view() const { return node_ ? std::string_view(node_->text) : std::string_view(); }

void SharedText::release() {
  if (!node_ || --node_->refs > 0) return;
  // Erasing hashes the node's text, so it must come before the delete.
  node_->pool->nodes_.erase(node_);
  delete node_;
  node_ = nullptr;
}

std::size_t TextPool::Hash::operator()(const SharedText::Node* node) const { return (*this)(node->text); }

bool TextPool::Equal::operator()(std::string_view a, const SharedText::Node* b) const { return a == b->text; }

TextPool::~TextPool() {
  for (SharedText::Node* node : nodes_) delete node;
}

SharedText TextPool::intern(std::string_view text) {
  if (text.empty()) return {};
  if (auto it = nodes_.find(text); it != nodes_.end()) return SharedText(*it);
  // The count starts at 0 because the handle returned below raises it to 1.
  auto* node = new SharedText::Node{std::string(text), 0, this};
  nodes_.insert(node);
  return SharedText(node);
}

}  // namespace qv::transfer
