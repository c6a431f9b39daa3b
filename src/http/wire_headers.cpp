/*
 * Turns a handler's response into the flat list of fields to send, folding each name before the
 * comparison so that any spelling of content-length is caught.
 */
#include "http/wire_headers.hpp"

#include <algorithm>

namespace telvanor::http {

namespace {

std::string lower(std::string_view name) {
    std::string out(name);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        // Only A to Z change, whatever the locale; other bytes pass through.
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

} // namespace

header_list wire_headers(const response& answer) {
    header_list fields;
    fields.reserve(answer.headers.size() + 1);
    for (const auto& [name, value] : answer.headers)
        if (auto key = lower(name); key != "content-length")
            fields.emplace_back(std::move(key), value);
    fields.emplace_back("content-length", std::to_string(answer.body.size()));
    return fields;
}

} // namespace telvanor::http
