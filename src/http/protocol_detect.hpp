#pragma once

#include <string_view>

namespace telvanor::http {

// The first bytes of every HTTP/2 connection whose client knows the server speaks HTTP/2.
inline constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class detected_protocol { http1, http2, need_more };

// Decides from the bytes a connection has sent so far: the whole preface means HTTP/2, any
// byte that departs from it means HTTP/1.x, a proper prefix of it cannot decide yet.
detected_protocol detect_protocol(std::string_view received) noexcept;

} // namespace telvanor::http
