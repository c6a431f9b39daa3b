#include "runtime/thread_priority.hpp"

#include "error/error.hpp"
#include "log/log.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace telvanor::runtime {

namespace {

constexpr int lowest_priority = 19;

} // namespace

void lower_this_threads_priority(int by, std::string_view whose) {
    // From the main thread's, which keeps the priority the process was started with: the
    // thread that creates this one may itself have been lowered already.
    errno = 0;
    const int process = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    // -1 is also a nice value, so only errno tells a failure.
    if (process == -1 && errno != 0) {
        log::debug("telvanor::runtime", "Couldn't read the priority of {}: {}", whose,
                   render(os_error(errno)));
        return;
    }
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()),
                      std::min(process + by, lowest_priority)) != 0)
        log::debug("telvanor::runtime", "Couldn't lower the priority of {}: {}", whose,
                   render(os_error(errno)));
}

} // namespace telvanor::runtime
