/*
 * Clears string values by walking the tree through pointers to its nodes, which stay valid because
 * strings are emptied in place and no container changes.
 */
#include "base/json/wipe_strings.h"

#include <string>
#include <vector>

#include "base/secure/wipe.h"

namespace qv::json {

void wipe_strings(Value& value) {
  std::vector<Value*> pending{&value};
  while (!pending.empty()) {
    Value* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      secure::wipe(v->get_ref<std::string&>());
    } else if (v->is_structured()) {
      for (auto& child : *v) pending.push_back(&child);
    }
  }
}

}  // namespace qv::json
