/*
 * Tells HTTP/2 from HTTP/1 by comparing the received bytes with the connection preface.
 */
#include "http/protocol_detect.hpp"

#include <algorithm>

namespace telvanor::http {

detected_protocol detect_protocol(std::string_view received) noexcept {
    // Only the shared length is compared: "PRI" matches so far and, like no bytes at all, yields
    // need_more.
    auto compared = std::min(received.size(), http2_preface.size());
    if (received.substr(0, compared) != http2_preface.substr(0, compared))
        return detected_protocol::http1;
    return compared == http2_preface.size() ? detected_protocol::http2
                                            : detected_protocol::need_more;
}

} // namespace telvanor::http
