#pragma once

#include <source_location>
#include <string_view>

namespace telvanor::runtime {

// Stops the process with status 101 after writing a diagnostic that names the calling
// thread, the message and where it was raised. For failures that valid definitions cannot
// produce, and for the listener that cannot be bound.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

} // namespace telvanor::runtime
