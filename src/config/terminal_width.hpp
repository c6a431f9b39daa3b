#pragma once

#include <cstddef>
#include <optional>

namespace telvanor::config {

// The width in columns of the terminal that `fd` writes to; nothing when `fd` is not a
// terminal (a pipe or a file) or the terminal reports no width.
std::optional<std::size_t> terminal_width(int fd);

} // namespace telvanor::config
