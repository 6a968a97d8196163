/*
 * Implements the header multimap's ordering and its changes and lookups. They all go through
 * `HeaderNameLess`, so "Host" and "host" name the same field.
 */
#include "platform/aws/http/http_types.h"

#include <algorithm>

namespace qv::aws::http {
namespace {

// Folds only A to Z, independent of the locale; other bytes compare as they are.
char lower_ascii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool HeaderNameLess::operator()(std::string_view a, std::string_view b) const noexcept {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower_ascii(x) < lower_ascii(y); });
}

void HttpHeaders::add(std::string name, std::string value) { fields_.emplace(std::move(name), std::move(value)); }

void HttpHeaders::set(std::string name, std::string value) {
  // Must come before `add`, which moves `name` away and would otherwise have its new field erased.
  erase(name);
  add(std::move(name), std::move(value));
}

void HttpHeaders::erase(std::string_view name) {
  auto [first, last] = fields_.equal_range(name);
  fields_.erase(first, last);
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) return std::nullopt;
  // The view points into the stored field and dies with it.
  return std::string_view(it->second);
}

bool HttpHeaders::contains(std::string_view name) const { return fields_.find(name) != fields_.end(); }

}  // namespace qv::aws::http
