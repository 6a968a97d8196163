/*
 * Builds header lines in one text buffer and records where each begins; `list` then turns those
 * offsets into linked nodes.
 */
#include "platform/aws/http/curl_header_lines.h"

namespace qv::aws::http::detail {

void HeaderLines::clear() noexcept {
  text_.clear();
  starts_.clear();
  nodes_.clear();
}

void HeaderLines::add(std::string_view name, std::string_view value) {
  starts_.push_back(text_.size());
  text_ += name;
  if (value.empty()) {
    text_ += ';';
  } else {
    text_ += ": ";
    text_ += value;
  }
  text_ += '\0';
}

void HeaderLines::suppress(std::string_view name) {
  // An offset survives a reallocation of the text. After "A: b" and its NUL, the next line starts
  // at 5.
  starts_.push_back(text_.size());
  text_ += name;
  text_ += ':';
  text_ += '\0';
}

curl_slist* HeaderLines::list() {
  // Linked only now: the buffer may have moved while lines were added.
  nodes_.resize(starts_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    nodes_[i].data = text_.data() + starts_[i];
    // Resizing is finished by now, so node addresses hold while they are linked.
    nodes_[i].next = i + 1 < nodes_.size() ? &nodes_[i + 1] : nullptr;
  }
  return nodes_.empty() ? nullptr : nodes_.data();
}

}  // namespace qv::aws::http::detail
