#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace telvanor::config {

// Breaks one line (no newline in it) at spaces into lines of at most `width` columns. Every
// further line starts with `indent` spaces; breaks are made only after the first word that
// starts at or after `indent`, so a column of names before it stays whole. A word wider than
// the room left stays whole on a line of its own. A line that fits comes back unchanged.
std::string wrap_line(std::string_view line, std::size_t width, std::size_t indent);

} // namespace telvanor::config
