#include "main/process_setup.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace telvanor::main {

void prepare_process() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            (void)::open("/dev/null", O_RDWR); // takes the lowest free number: this one
    std::signal(SIGPIPE, SIG_IGN);
    // Blocks from 1 MiB on (scrape bodies) get mappings of their own. Left to itself the C
    // library raises this limit to the size of the largest block freed so far (up to 32 MiB),
    // after which bodies of a few megabytes come from the heap and stay in the process once
    // freed.
    (void)::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

} // namespace telvanor::main
