// Entries by path in one sorted vector: a walk or a listing of a hundred thousand paths is kept,
// looked up and gone through in order without a tree node (and an allocation) for each.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::sync {

template <class V>
class SortedEntries {
 public:
  using value_type = std::pair<std::string, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  SortedEntries() = default;

  // From entries in any order; of a path given more than once the last is kept.
  static SortedEntries from_unsorted(std::vector<value_type> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    // In place, so the entries are never held twice.
    auto kept = items.begin();
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (kept != items.begin() && std::prev(kept)->first == it->first) {
        std::prev(kept)->second = std::move(it->second);
      } else {
        if (kept != it) *kept = std::move(*it);
        ++kept;
      }
    }
    items.erase(kept, items.end());
    SortedEntries out;
    out.items_ = std::move(items);
    return out;
  }

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  const_iterator find(std::string_view path) const {
    auto at = lower(path);
    return at != items_.end() && at->first == path ? at : items_.end();
  }
  bool contains(std::string_view path) const { return find(path) != items_.end(); }
  const V& at(std::string_view path) const {
    auto found = find(path);
    if (found == items_.end()) throw std::out_of_range("no entry at this path");
    return found->second;
  }

  // As std::map's: a path already there keeps its entry.
  std::pair<iterator, bool> emplace(std::string path, V value) {
    auto at = lower(path);
    if (at != items_.end() && at->first == path) return {items_.begin() + (at - items_.cbegin()), false};
    auto placed = items_.emplace(at, std::move(path), std::move(value));
    return {placed, true};
  }

  bool operator==(const SortedEntries&) const = default;

 private:
  const_iterator lower(std::string_view path) const {
    return std::lower_bound(items_.begin(), items_.end(), path,
                            [](const value_type& item, std::string_view p) { return item.first < p; });
  }

  std::vector<value_type> items_;
};

}  // namespace qv::sync
