/*
 * Pins down the wording of errors: the kind name given to an errno value, and the messages and
 * cause chains built from it. Texts are compared whole, so a change of wording has to be made here
 * as well. The expected numbers and system messages are those of Linux with glibc.
 */
#include "error/error_kinds.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace telvanor {
namespace {

// Several codes may share a kind, as EPERM and EACCES do. Codes without a kind of their own, and
// 0, which is no error at all, come out as Uncategorized.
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

TEST(ErrorKinds, IoErrorShowsTheSystemErrorAndKeepsItAsCause) {
    auto e = io_error(EPERM);
    // The chain starts with the error's own message and goes on to its cause, so one system error
    // gives two entries.
    std::vector<std::string> chain(e.chain().begin(), e.chain().end());
    EXPECT_EQ(chain, (std::vector<std::string>{
                         "io error: Os { code: 1, kind: PermissionDenied, message: \"Operation not "
                         "permitted\" }",
                         "Operation not permitted (os error 1)"}));
    // An uncategorized code loses nothing but the kind: its number and system message are still
    // shown.
    EXPECT_EQ(io_error(EAFNOSUPPORT).message(),
              "io error: Os { code: 97, kind: Uncategorized, message: \"Address family not "
              "supported by protocol\" }");
}

TEST(ErrorKinds, TextsOfTheEchoFailures) {
    EXPECT_EQ(invalid_protocol_error().message(), "invalid procotol");
    EXPECT_TRUE(invalid_protocol_error().causes().empty());
    EXPECT_EQ(internal_error().message(), "internal error");
    EXPECT_TRUE(internal_error().causes().empty());
    // Unlike the two errors above, this one carries a cause: the errno passed in becomes the
    // second entry, while the family name goes into the message.
    auto unreadable = replies_unreadable_error("IPv6", EIO);
    std::vector<std::string> chain(unreadable.chain().begin(), unreadable.chain().end());
    EXPECT_EQ(chain, (std::vector<std::string>{"IPv6 replies can no longer be read",
                                               "Input/output error (os error 5)"}));
}

} // namespace
} // namespace telvanor
