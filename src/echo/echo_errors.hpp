#pragma once

#include "error/error.hpp"

namespace telvanor::echo {

// Neither raw socket could be opened: "io error: Os { code: N, kind: K, message: \"M\" }" with
// the operating-system error `code` as its cause.
telvanor::error io_error(int code);

// The echo's address family has no socket in this client. (The spelling is the one users see.)
telvanor::error invalid_protocol_error();

// The request could not be written, or another echo with the same tag displaced this one.
telvanor::error internal_error();

} // namespace telvanor::echo
