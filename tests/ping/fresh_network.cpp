/*
 * Gives a test a private network by moving a helper thread into a new namespace, and drives an
 * io_context until a condition holds. The namespace is prepared in order: unshare, loopback up,
 * echo settings, then the body. A failed step records a test failure and skips the body.
 */
#include "fresh_network.hpp"

#include "error/error.hpp"

#include <cstring>
#include <exception>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace telvanor::ping::test {

namespace {

bool loopback_up() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    // The current flags are read first so that setting IFF_UP keeps the others. If the read fails,
    // the && below skips the write.
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return ok;
}

// /proc/sys/net shows the namespace of the thread that opens it.
bool write_setting(const char* path, const char* value) {
    std::ofstream out(path);
    out << value;
    // The stream buffers the value, so a write the kernel refuses shows up in the stream state
    // after the flush. Without it, the result would report success too early.
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

void in_fresh_network(bool answer_echoes, const std::function<void()>& body) {
    // unshare moves just the calling thread, so the rest of the test program stays in its original
    // namespace. The join below keeps the captured references valid while the thread runs.
    std::thread isolated([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "unshare(CLONE_NEWNET): " << std::strerror(errno);
            return;
        }
        if (!loopback_up()) {
            ADD_FAILURE() << "cannot bring the loopback interface up";
            return;
        }
        if (!answer_echoes && !(write_setting("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1") &&
                                write_setting("/proc/sys/net/ipv6/icmp/echo_ignore_all", "1"))) {
            ADD_FAILURE() << "cannot silence the namespace";
            return;
        }
        // An exception that left the thread function would call std::terminate and end the whole
        // test program, so it becomes a test failure here.
        try {
            body();
        } catch (...) {
            ADD_FAILURE() << "uncaught: " << render(current_error());
        }
    });
    isolated.join();
}

bool run_until(boost::asio::io_context& context, const std::function<bool()>& done,
               std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of zero.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        // An io_context that ran out of work is stopped, and run_for would return at once without
        // running handlers posted since. The 20 ms slice bounds how long an idle context delays
        // the next check.
        context.restart();
        context.run_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace telvanor::ping::test
