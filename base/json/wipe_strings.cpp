#include "base/json/wipe_strings.h"

#include <string.h>

#include <string>
#include <vector>

namespace qv::json {

void wipe_strings(Value& value) {
  std::vector<Value*> pending{&value};
  while (!pending.empty()) {
    Value* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      auto& text = v->get_ref<std::string&>();
      // capacity() + 1 bytes: the short-string buffer and the terminator included.
      explicit_bzero(text.data(), text.capacity() + 1);
      text.clear();
    } else if (v->is_structured()) {
      for (auto& child : *v) pending.push_back(&child);
    }
  }
}

}  // namespace qv::json
