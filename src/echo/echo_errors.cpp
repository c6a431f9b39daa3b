/*
 * Builds the errors an echo or client can end in; the io error alone adds context to an
 * operating-system error.
 */
#include "echo/echo_errors.hpp"

#include "echo/os_error_kind.hpp"

#include <fmt/format.h>
#include <system_error>

namespace telvanor::echo {

telvanor::error io_error(int code) {
    // Doubled braces print as single ones: code 1 gives "Os { code: 1, ...".
    return os_error(code).context(
        fmt::format("io error: Os {{ code: {}, kind: {}, message: \"{}\" }}", code,
                    os_error_kind(code), std::generic_category().message(code)));
}

telvanor::error invalid_protocol_error() {
    return telvanor::error("invalid procotol");
}

telvanor::error internal_error() {
    return telvanor::error("internal error");
}

} // namespace telvanor::echo
