#pragma once

#include "log/log.hpp"

#include <ctime>
#include <string>
#include <string_view>

namespace telvanor::log {

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(level l) noexcept;

// One output line: "[%Y-%m-%d %H:%M:%S][LEVEL] message\n" for the given local time.
std::string format_line(const std::tm& local_time, level l, std::string_view message);

// Installs the process-wide dispatcher writing to `fd` (standard output in the program) and
// raises the maximum level to `max`. Only the first call succeeds; a later one returns false
// and changes nothing.
bool install_dispatcher(level max, int fd);

} // namespace telvanor::log
