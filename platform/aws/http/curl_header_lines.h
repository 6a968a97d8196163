// A request's header fields as the list curl sends (internal). The lines share one buffer and the
// list nodes one array, both kept between requests, so building it allocates nothing once warm.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

namespace qv::aws::http::detail {

class HeaderLines {
 public:
  HeaderLines() = default;
  HeaderLines(HeaderLines&&) noexcept = default;
  HeaderLines& operator=(HeaderLines&&) noexcept = default;
  // The nodes point into `text_`: a copy would point into the original.
  HeaderLines(const HeaderLines&) = delete;
  HeaderLines& operator=(const HeaderLines&) = delete;

  // Forgets the lines, keeping the room they took.
  void clear() noexcept;
  // Adds one field; curl needs "Name;" to send an empty value.
  void add(std::string_view name, std::string_view value);
  // Stops curl from adding a header of its own by listing it with no value.
  void suppress(std::string_view name);
  // The list for CURLOPT_HTTPHEADER, valid until the next change; null when empty.
  curl_slist* list();

 private:
  std::string text_;                 // the lines, each ended by a NUL
  std::vector<std::size_t> starts_;  // where each line begins in `text_`
  std::vector<curl_slist> nodes_;
};

}  // namespace qv::aws::http::detail
