#pragma once

#include "error/error.hpp"

#include <string_view>

namespace telvanor {

// The name of the standard I/O error category of an operating-system error number
// (PermissionDenied for EPERM and EACCES, ...); "Uncategorized" for numbers of no category.
std::string_view os_error_kind(int code);

// An operating-system failure in the form users of the echo client see:
// "io error: Os { code: N, kind: K, message: \"M\" }", with the system error as its cause.
error io_error(int code);

// The echo's address family has no socket in this client. (The spelling is the one users see.)
error invalid_protocol_error();

// The request could not be written, or another echo with the same tag displaced this one.
error internal_error();

// The replies of one address family ("IPv4", "IPv6") can no longer be read because a read
// failed with the operating-system error `code`, which is kept as the cause.
error replies_unreadable_error(std::string_view family, int code);

} // namespace telvanor
