#pragma once

#include <string_view>

namespace telvanor::echo {

// The name of the standard I/O error category of an operating-system error number
// (PermissionDenied for EPERM and EACCES, ...); "Uncategorized" for numbers of no category.
std::string_view os_error_kind(int code);

} // namespace telvanor::echo
