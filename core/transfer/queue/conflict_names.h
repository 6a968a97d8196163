// The free names a Rename decision tries beside a taken destination.
#pragma once

#include <string>
#include <string_view>

namespace qv::transfer {

// "photos/cat (1).jpg", "report (2)"; a dot that starts the last segment is no extension
// ("docs/.env (1)").
std::string numbered_name(std::string_view name, unsigned n);

}  // namespace qv::transfer
