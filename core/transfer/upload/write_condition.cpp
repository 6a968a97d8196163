/*
 * Sets at most one of the two request conditions and leaves the other as the caller passed it.
 */
#include "core/transfer/upload/write_condition.h"

namespace qv::transfer {

void set_write_condition(bool overwrite, const std::optional<std::string>& shown_etag,
                         std::optional<std::string>& if_none_match, std::optional<std::string>& if_match) {
  if (!overwrite) {
    if_none_match = "*";
  } else if (shown_etag) {
    if_match = *shown_etag;
  }
}

}  // namespace qv::transfer
