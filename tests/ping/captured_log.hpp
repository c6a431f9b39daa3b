#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace telvanor::ping::test {

// Routes this test program's log records, at every level, into a file, from the first call on
// (the dispatcher is installed once per process). Returns everything logged so far.
std::string captured_log();

// How many lines of the captured log contain `text`.
std::size_t captured_lines_with(std::string_view text);

} // namespace telvanor::ping::test
