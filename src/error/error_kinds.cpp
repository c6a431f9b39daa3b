/*
 * Maps errno numbers to fixed kind names and builds the errors of the echo client. Failures that
 * carry a number start as os_error(code) and gain their own message through context, so the
 * system's text stays beneath as the cause. The two without a number are a single message with no
 * cause.
 */
#include "error/error_kinds.hpp"

#include <cerrno>
#include <fmt/format.h>
#include <system_error>

namespace telvanor {

// The views refer to string literals, so they stay valid for the whole run.
std::string_view os_error_kind(int code) {
    switch (code) {
    case E2BIG:
        return "ArgumentListTooLong";
    case EADDRINUSE:
        return "AddrInUse";
    case EADDRNOTAVAIL:
        return "AddrNotAvailable";
    case EBUSY:
        return "ResourceBusy";
    case ECONNABORTED:
        return "ConnectionAborted";
    case ECONNREFUSED:
        return "ConnectionRefused";
    case ECONNRESET:
        return "ConnectionReset";
    case EDEADLK:
        return "Deadlock";
    case EDQUOT:
        return "FilesystemQuotaExceeded";
    case EEXIST:
        return "AlreadyExists";
    case EFBIG:
        return "FileTooLarge";
    case EHOSTUNREACH:
        return "HostUnreachable";
    case EINTR:
        return "Interrupted";
    case EINVAL:
        return "InvalidInput";
    case EISDIR:
        return "IsADirectory";
    case ELOOP:
        return "FilesystemLoop";
    case ENOENT:
        return "NotFound";
    case ENOMEM:
        return "OutOfMemory";
    case ENOSPC:
        return "StorageFull";
    case ENOSYS:
        return "Unsupported";
    case EMLINK:
        return "TooManyLinks";
    case ENAMETOOLONG:
        return "InvalidFilename";
    case ENETDOWN:
        return "NetworkDown";
    case ENETUNREACH:
        return "NetworkUnreachable";
    case ENOTCONN:
        return "NotConnected";
    case ENOTDIR:
        return "NotADirectory";
    case ENOTEMPTY:
        return "DirectoryNotEmpty";
    case EPIPE:
        return "BrokenPipe";
    case EROFS:
        return "ReadOnlyFilesystem";
    case ESPIPE:
        return "NotSeekable";
    case ESTALE:
        return "StaleNetworkFileHandle";
    case ETIMEDOUT:
        return "TimedOut";
    case ETXTBSY:
        return "ExecutableFileBusy";
    case EXDEV:
        return "CrossesDevices";
    case EACCES:
    case EPERM:
        return "PermissionDenied";
    // On Linux EWOULDBLOCK is the same number, so a case of its own would be a duplicate label and
    // fail to compile.
    case EAGAIN:
        return "WouldBlock";
    default:
        return "Uncategorized";
    }
}

error io_error(int code) {
    // Doubled braces print as single ones. On Linux, 111 is ECONNREFUSED: the message holds code
    // 111 and kind ConnectionRefused, and the cause reads "Connection refused (os error 111)".
    return os_error(code).context(
        fmt::format("io error: Os {{ code: {}, kind: {}, message: \"{}\" }}", code,
                    os_error_kind(code), std::generic_category().message(code)));
}

error invalid_protocol_error() {
    return error("invalid procotol");
}

error internal_error() {
    return error("internal error");
}

error replies_unreadable_error(std::string_view family, int code) {
    // The family is copied into the message, so its view need only outlive this call.
    return os_error(code).context(fmt::format("{} replies can no longer be read", family));
}

} // namespace telvanor
