#include "echo/echo_client.hpp"
#include "support/root.hpp"

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <optional>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace telvanor::echo {
namespace {

// Drops CAP_NET_RAW from this (child) process's effective and permitted sets.
bool drop_net_raw() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    data[CAP_NET_RAW / 32].permitted &= ~(1u << (CAP_NET_RAW % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Creates a client in a forked child without CAP_NET_RAW; returns what the child reports: the
// error chain, one message a line, or a note that creation succeeded.
std::string create_without_net_raw() {
    int out[2];
    if (::pipe(out) != 0)
        return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string report;
        if (!drop_net_raw()) {
            report = "could not drop CAP_NET_RAW";
        } else {
            boost::asio::io_context context;
            try {
                client::create(context.get_executor());
                report = "created";
            } catch (const telvanor::error& e) {
                for (const auto& message : e.chain())
                    report += message + "\n";
            }
        }
        [[maybe_unused]] auto n = ::write(out[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return report;
}

TEST(EchoCreation, FailsWithTheIpv4ErrorWithoutTheRawNetworkRight) {
    EXPECT_EQ(create_without_net_raw(),
              "io error: Os { code: 1, kind: PermissionDenied, message: \"Operation not "
              "permitted\" }\n"
              "Operation not permitted (os error 1)\n");
}

TEST(EchoCreation, OneFamilyIsEnough) {
    TELVANOR_REQUIRE_ROOT();
    boost::asio::io_context context;
    for (families which : {families{true, false}, families{false, true}}) {
        auto c = client::create(context.get_executor(), which);
        EXPECT_EQ(c.outstanding_count(), 0u);
    }
    context.run();
}

// The readers end with the last client copy, even while a pending echo still holds the sockets.
// Then nothing is left for the context to run, and it stops by itself.
TEST(EchoCreation, ReleasingTheLastCopyStopsTheReaders) {
    TELVANOR_REQUIRE_ROOT();
    boost::asio::io_context context;
    std::optional<pending> held;
    {
        auto c = client::create(context.get_executor());
        auto copy = c;
        chain ch(copy, boost::asio::ip::make_address("127.0.0.1"), std::chrono::seconds(30));
        held = ch.send();
        context.poll(); // the readers are now waiting for replies
        EXPECT_FALSE(context.stopped());
    }
    context.run_for(std::chrono::seconds(30));
    EXPECT_TRUE(context.stopped());
    held.reset();
}

} // namespace
} // namespace telvanor::echo
