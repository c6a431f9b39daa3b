#pragma once

#include "http/message.hpp"

#include <string>
#include <utility>
#include <vector>

namespace telvanor::http {

using header_list = std::vector<std::pair<std::string, std::string>>;

// The header fields both protocols send with `answer`: the handler's own, in its order, with
// every name in lower case and any content-length of its own dropped, then content-length
// with the body's true length (also for HEAD, which is told the length of what it does not
// get).
header_list wire_headers(const response& answer);

} // namespace telvanor::http
