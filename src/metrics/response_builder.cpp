/*
 * Checks the status first, then each header in the order given, and throws at the first fault, so
 * the headers and body are moved into a response only once everything has passed.
 */
#include "metrics/response_builder.hpp"

#include "error/error.hpp"
#include "http/header_list.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string_view>

namespace telvanor::metrics {

namespace {

// Bytes from 0x80 up pass, so UTF-8 text is accepted; CR (0x0d) and LF (0x0a) do not, so a value
// cannot begin another header line.
bool is_value_char(unsigned char c) {
    return c == '\t' || (c >= 0x20 && c != 0x7f);
}

} // namespace

http::response build_response(unsigned status,
                              std::vector<std::pair<std::string, std::string>> headers,
                              http::body body) {
    if (status < 100 || status > 999) {
        throw error(fmt::format("Invalid status code {}", status));
    }
    for (const auto& [name, value] : headers) {
        // all_of holds for an empty range, hence the separate test for an empty name; an empty
        // value passes below.
        if (name.empty() || !std::all_of(name.begin(), name.end(), http::is_token_char)) {
            throw error(fmt::format("Invalid header name \"{}\"", name));
        }
        if (!std::all_of(value.begin(), value.end(),
                         [](char c) { return is_value_char(static_cast<unsigned char>(c)); })) {
            throw error(fmt::format("Invalid value of header \"{}\"", name));
        }
    }
    return http::response{status, std::move(headers), std::move(body)};
}

} // namespace telvanor::metrics
