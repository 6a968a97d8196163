#pragma once

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

namespace qv::webview {

// Objects that commands reach by type or by name, from any thread. Each slot is set once.
class ManagedState {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return by_type_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto it = by_type_.find(std::type_index(typeid(T)));
    return it == by_type_.end() ? nullptr : std::any_cast<std::shared_ptr<T>>(it->second);
  }

  template <class T>
  bool manage_named(const std::string& key, std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return by_name_.try_emplace(key, std::move(value)).second;
  }

  // Null when the name is unknown or holds another type.
  template <class T>
  std::shared_ptr<T> get_named(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto it = by_name_.find(key);
    if (it == by_name_.end()) return nullptr;
    const auto* value = std::any_cast<std::shared_ptr<T>>(&it->second);
    return value ? *value : nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::any> by_type_;
  std::map<std::string, std::any, std::less<>> by_name_;
};

}  // namespace qv::webview
