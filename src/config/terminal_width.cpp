/*
 * Asks the terminal driver for a descriptor's column count, treating a failed query or zero
 * columns as no width.
 */
#include "config/terminal_width.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace telvanor::config {

std::optional<std::size_t> terminal_width(int fd) {
    winsize size{};
    if (!::isatty(fd) || ::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return std::nullopt;
    return size.ws_col;
}

} // namespace telvanor::config
