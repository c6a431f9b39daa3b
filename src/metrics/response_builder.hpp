#pragma once

#include "http/message.hpp"

#include <string>
#include <utility>
#include <vector>

namespace telvanor::metrics {

// Assembles a response after checking what HTTP cannot carry: a status outside 100-999, a
// header name that is not a token, a header value with a control character other than tab.
// Throws telvanor::error naming the offending part.
http::response build_response(unsigned status,
                              std::vector<std::pair<std::string, std::string>> headers,
                              http::body body);

} // namespace telvanor::metrics
