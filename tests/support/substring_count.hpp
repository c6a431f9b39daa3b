#pragma once

#include <cstddef>
#include <string_view>

namespace telvanor::test {

// How often `part` occurs in `text` (a log, an HTTP/2 client's trace, a scrape body),
// overlapping occurrences included.
std::size_t count_of(std::string_view text, std::string_view part);

} // namespace telvanor::test
