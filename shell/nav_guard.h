// The window may show only the program's own front end.
#pragma once

#include <string_view>

namespace qv::shell {

// True only for the custom asset scheme on host "localhost"; every other URL stays out of the
// window. The front end is never served over http, so no http host is admitted.
bool allow_navigation(std::string_view url);

}  // namespace qv::shell
