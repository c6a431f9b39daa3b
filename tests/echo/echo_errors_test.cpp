#include "echo/echo_errors.hpp"
#include "echo/os_error_kind.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace telvanor::echo {
namespace {

TEST(OsErrorKind, NamesTheStandardCategories) {
    struct {
        int code;
        const char* kind;
    } cases[] = {
        {EPERM, "PermissionDenied"},
        {EACCES, "PermissionDenied"},
        {ENOENT, "NotFound"},
        {ECONNREFUSED, "ConnectionRefused"},
        {ECONNRESET, "ConnectionReset"},
        {EADDRINUSE, "AddrInUse"},
        {EADDRNOTAVAIL, "AddrNotAvailable"},
        {EPIPE, "BrokenPipe"},
        {EEXIST, "AlreadyExists"},
        {EAGAIN, "WouldBlock"},
        {EINVAL, "InvalidInput"},
        {ETIMEDOUT, "TimedOut"},
        {EINTR, "Interrupted"},
        {ENOSYS, "Unsupported"},
        {ENOMEM, "OutOfMemory"},
        {ENETUNREACH, "NetworkUnreachable"},
        {EHOSTUNREACH, "HostUnreachable"},
        {EAFNOSUPPORT, "Uncategorized"},
        {EPROTONOSUPPORT, "Uncategorized"},
        {0, "Uncategorized"},
    };
    for (auto c : cases)
        EXPECT_EQ(os_error_kind(c.code), c.kind) << c.code;
}

TEST(EchoErrors, IoErrorShowsTheSystemErrorAndKeepsItAsCause) {
    auto e = io_error(EPERM);
    std::vector<std::string> chain(e.chain().begin(), e.chain().end());
    EXPECT_EQ(chain, (std::vector<std::string>{
                         "io error: Os { code: 1, kind: PermissionDenied, message: \"Operation not "
                         "permitted\" }",
                         "Operation not permitted (os error 1)"}));
    EXPECT_EQ(io_error(EAFNOSUPPORT).message(),
              "io error: Os { code: 97, kind: Uncategorized, message: \"Address family not "
              "supported by protocol\" }");
}

TEST(EchoErrors, TextsOfTheEchoFailures) {
    EXPECT_EQ(invalid_protocol_error().message(), "invalid procotol");
    EXPECT_TRUE(invalid_protocol_error().causes().empty());
    EXPECT_EQ(internal_error().message(), "internal error");
    EXPECT_TRUE(internal_error().causes().empty());
}

} // namespace
} // namespace telvanor::echo
