/*
 * Ends the process at once with a diagnostic on standard error, running no destructors or exit
 * handlers.
 */
#include "runtime/fatal.hpp"

#include <array>
#include <cstdio>
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

namespace telvanor::runtime {

void fatal(std::string_view message, std::source_location where) {
    std::array<char, 32> name{};
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0)
        name = {'?'};
    std::string text =
        fmt::format("thread '{}' stopped the program at {}:{}:{}:\n{}\n", name.data(),
                    where.file_name(), where.line(), where.column(), message);
    // _exit doesn't flush stdio buffers, so pending standard output would be lost without this.
    std::fflush(stdout);
    (void)::write(STDERR_FILENO, text.data(), text.size());
    ::_exit(101);
}

} // namespace telvanor::runtime
