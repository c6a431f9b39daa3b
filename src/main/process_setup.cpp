#include "main/process_setup.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace telvanor::main {

void prepare_process() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            (void)::open("/dev/null", O_RDWR); // takes the lowest free number: this one
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace telvanor::main
