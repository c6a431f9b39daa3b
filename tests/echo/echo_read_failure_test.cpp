#include "echo/echo_client.hpp"
#include "log/dispatcher.hpp"
#include "support/process.hpp"
#include "support/root.hpp"
#include "support/substring_count.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_future.hpp>
#include <cerrno>
#include <cstddef>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace telvanor::echo {
namespace {

using namespace std::chrono_literals;
using test::count_of;

// The descriptors of this process's sockets of address family `domain`.
std::set<int> sockets_of(int domain) {
    std::set<int> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return found;
    while (auto* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        struct stat st {};
        int got = 0;
        socklen_t length = sizeof got;
        if (fd > 2 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
            ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &got, &length) == 0 && got == domain)
            found.insert(fd);
    }
    ::closedir(dir);
    return found;
}

// The socket replies are read from stamps their arrivals; the one requests go out through, only
// their transmissions.
bool stamps_arrivals(int fd) {
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, &length) == 0 && on != 0;
}

// From now on, every thread of this process that reads socket `fd` (recv, recvfrom, recvmsg,
// recvmmsg)
// gets `code`; every other system call goes through. Irreversible: call in a child process only.
bool fail_reads_on(int fd, int code) {
    constexpr auto arg0 = offsetof(seccomp_data, args);
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 7),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_recvfrom, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_recvmsg, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_recvmmsg, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(code)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog fprog{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &fprog) == 0;
}

std::string describe(const outcome& o) {
    if (std::holds_alternative<reply>(o))
        return "reply";
    if (std::holds_alternative<no_reply>(o))
        return "no reply";
    std::string text = "error:";
    for (const auto& message : std::get<telvanor::error>(o).chain())
        text += " " + message + ";";
    return text;
}

struct child_report {
    std::string outcomes;
    std::string log;
};

std::string read_all(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// In a child process (the filter cannot be taken back): a client on two workers pings the
// loopback addresses of both families and gets replies; then every read of its IPv4 socket
// fails with `code`. One IPv4 echo was sent before the failure and is awaited only after it, one
// runs into it, one is sent after it; an IPv6 echo follows. The child reports each outcome
// on a line of its own, and the log it wrote.
child_report ping_through_a_failing_ipv4_socket(int code) {
    int out[2], log_out[2];
    if (::pipe(out) != 0 || ::pipe(log_out) != 0)
        return {"pipe failed", ""};
    pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::close(log_out[0]);
        log::install_dispatcher(log::level::trace, log_out[1]);
        std::string report;
        {
            boost::asio::io_context context;
            auto work = boost::asio::make_work_guard(context);
            std::vector<std::thread> workers;
            for (int i = 0; i < 2; ++i)
                workers.emplace_back([&] { context.run(); });
            auto await = [&](pending p) {
                auto done = boost::asio::co_spawn(
                    context,
                    [p = std::move(p)]() mutable -> boost::asio::awaitable<outcome> {
                        // Released in this frame, so before the answer comes back: the
                        // closure that holds `p` goes only after the future is set.
                        pending awaited = std::move(p);
                        co_return co_await awaited.wait();
                    },
                    boost::asio::use_future);
                return describe(done.get());
            };
            {
                auto before = sockets_of(AF_INET);
                auto c = client::create(context.get_executor());
                std::set<int> ipv4;
                for (int fd : sockets_of(AF_INET))
                    if (!before.contains(fd) && stamps_arrivals(fd))
                        ipv4.insert(fd);
                chain v4(c, boost::asio::ip::make_address("127.0.0.1"), 1s);
                chain v6(c, boost::asio::ip::make_address("::1"), 1s);
                for (int i = 0; i < 3; ++i)
                    report += "working v4: " + await(v4.send()) + "\n";
                report += "working v6: " + await(v6.send()) + "\n";
                if (ipv4.size() != 1 || !fail_reads_on(*ipv4.begin(), code)) {
                    report += "could not make the IPv4 socket fail\n";
                } else {
                    auto sent_before = v4.send();
                    report += "running into it: " + await(v4.send()) + "\n";
                    report += "sent before it: " + await(std::move(sent_before)) + "\n";
                    report += "sent after it: " + await(v4.send()) + "\n";
                    report += "IPv6: " + await(v6.send()) + "\n";
                    report += "outstanding: " + std::to_string(c.outstanding_count()) + "\n";
                }
            }
            work.reset();
            for (auto& t : workers)
                t.join();
        }
        [[maybe_unused]] auto n = ::write(out[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    ::close(log_out[1]);
    child_report report{read_all(out[0]), read_all(log_out[0])};
    int status = 0;
    ::waitpid(child, &status, 0);
    return report;
}

// Replies that cannot be read are not silence: the family's echoes end with an error naming the
// failure, the failure is logged once, and the other family goes on.
TEST(EchoReadFailure, EndsTheFamilysEchoesWithAnErrorAndSaysSoOnce) {
    TELVANOR_REQUIRE_ROOT();
    auto report = ping_through_a_failing_ipv4_socket(EIO);
    const std::string unreadable =
        "error: IPv4 replies can no longer be read; Input/output error (os error 5);";
    EXPECT_EQ(report.outcomes, "working v4: reply\n"
                               "working v4: reply\n"
                               "working v4: reply\n"
                               "working v6: reply\n"
                               "running into it: " +
                                   unreadable +
                                   "\n"
                                   "sent before it: " +
                                   unreadable +
                                   "\n"
                                   "sent after it: " +
                                   unreadable +
                                   "\n"
                                   "IPv6: reply\n"
                                   "outstanding: 0\n");
    EXPECT_EQ(count_of(report.log, "[ERROR] "), 1u) << report.log;
    EXPECT_EQ(count_of(report.log, "[ERROR] Couldn't read IPv4 replies; every IPv4 echo fails from "
                                   "now on: Input/output error (os error 5)\n"),
              1u)
        << report.log;
}

// A lack of buffers or memory passes: reading goes on (here the shortage never ends, so the
// echoes run out of time), and nothing is reported.
TEST(EchoReadFailure, AShortageOfBuffersIsNoFailure) {
    TELVANOR_REQUIRE_ROOT();
    auto report = ping_through_a_failing_ipv4_socket(ENOBUFS);
    EXPECT_EQ(report.outcomes, "working v4: reply\n"
                               "working v4: reply\n"
                               "working v4: reply\n"
                               "working v6: reply\n"
                               "running into it: no reply\n"
                               "sent before it: no reply\n"
                               "sent after it: no reply\n"
                               "IPv6: reply\n"
                               "outstanding: 0\n");
    EXPECT_EQ(count_of(report.log, "[ERROR] "), 0u) << report.log;
}

} // namespace
} // namespace telvanor::echo
