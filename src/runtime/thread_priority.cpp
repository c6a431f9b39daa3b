#include "runtime/thread_priority.hpp"

#include "error/error.hpp"
#include "log/log.hpp"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace telvanor::runtime {

void lower_this_threads_priority(int nice, std::string_view whose) {
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) != 0)
        log::debug("telvanor::runtime", "Couldn't lower the priority of {}: {}", whose,
                   render(os_error(errno)));
}

} // namespace telvanor::runtime
