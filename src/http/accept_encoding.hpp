#pragma once

#include <string_view>

namespace telvanor::http {

// Whether a response may be sent gzip-compressed to a request whose Accept-Encoding fields,
// joined by commas, are `accept_encoding`. True when gzip (or x-gzip) is listed with a
// weight above zero, or is not listed while "*" is; but not when identity is listed with a
// higher weight than gzip. No field, an empty one, "gzip;q=0" and elements that do not
// parse (header_list's grammar) all leave the body as it is; the elements around one that
// does not parse still count. Names compare case-insensitively.
bool accepts_gzip(std::string_view accept_encoding) noexcept;

} // namespace telvanor::http
