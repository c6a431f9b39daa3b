#include "support/process.hpp"
#include "support/root.hpp"
#include "support/substring_count.hpp"

#include <chrono>
#include <cstddef>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace telvanor::ping {
namespace {

using namespace std::chrono_literals;
using test::child_process;
using test::count_of;
using test::temp_file;

// In the daemon's process, before exec: every sendto with a destination address, and every
// sendmmsg (that is, every echo request, alone or batched; stream sockets send without an
// address), fails with EPERM, as a firewall rule that rejects the packets would make it.
void refuse_addressed_sends() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendmmsg, 6, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendto, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // The address argument (the fifth), both halves.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4]) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
        ::_exit(120);
}

// Every echo request is refused by the system: each tick ends in the echo error, logged and
// not recorded, and the daemon goes on pinging and serving.
TEST(EchoWriteFailure, EveryRefusedRequestIsAnEchoErrorAndNothingIsRecorded) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter is written for x86-64";
#endif
    TELVANOR_REQUIRE_ROOT();
    auto port = std::to_string(test::free_tcp_port());
    temp_file config("listener = \"127.0.0.1:" + port + "\"\n[hosts]\n" +
                     "\"127.0.0.1\" = { interval = \"100\" }\n\"::1\" = { interval = \"100\" }\n");
    child_process daemon({test::daemon_path(), config.path()}, refuse_addressed_sends);

    const std::string v4_error = "[ERROR] Couldn't ping 127.0.0.1\n";
    const std::string v6_error = "[ERROR] Couldn't ping ::1\n";
    for (int i = 0;
         i < 600 && (count_of(daemon.out(), v4_error) < 5 || count_of(daemon.out(), v6_error) < 5);
         ++i)
        daemon.wait_for(100ms);
    EXPECT_GE(count_of(daemon.out(), v4_error), 5u) << daemon.out() << daemon.err();
    EXPECT_GE(count_of(daemon.out(), v6_error), 5u) << daemon.out();
    // Each record names the echo error as its cause, and nothing else is logged.
    EXPECT_EQ(count_of(daemon.out(), "internal error"), count_of(daemon.out(), "[ERROR]"));

    child_process curl({"/usr/bin/env", "curl", "-s", "-S", "--max-time", "60",
                        "http://127.0.0.1:" + port + "/metrics"});
    ASSERT_EQ(curl.wait_for(120s), 0) << curl.err();
    EXPECT_NE(curl.out().find("http_requests_total"), std::string::npos) << curl.out();
    EXPECT_EQ(curl.out().find("ping_rtt_milliseconds"), std::string::npos) << curl.out();
    EXPECT_FALSE(daemon.wait_for(0ms).has_value()) << daemon.err();
}

} // namespace
} // namespace telvanor::ping
