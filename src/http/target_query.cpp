/*
 * Splits a request target's query into decoded pairs. query_parameters cuts the text at its
 * separators first and decodes each half afterwards with percent_decoded, so an encoded `%26` or
 * `%3D` stays part of a name or value; one half that fails to decode discards the whole result.
 */
#include "http/target_query.hpp"

namespace telvanor::http {

namespace {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] != '%') {
            out.push_back(text[i]);
        } else {
            // Both digits must lie inside the text: `a%4` has i = 1 and size 3, so 3 >= 3 refuses
            // it.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // `%2F` gives 2 * 16 + 15 = 47, a slash.
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        }
    }
    return out;
}

} // namespace

std::optional<std::vector<query_parameter>> query_parameters(std::string_view target) {
    std::vector<query_parameter> parameters;
    const auto question = target.find('?');
    if (question == std::string_view::npos)
        return parameters;
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        // Only the first `=` splits: `a=b=c` is `a` with the value `b=c`, and `=x` has an empty
        // name.
        const auto equals = pair.find('=');
        auto name = percent_decoded(pair.substr(0, equals));
        auto value = percent_decoded(equals == std::string_view::npos ? std::string_view()
                                                                      : pair.substr(equals + 1));
        if (!name || !value)
            return std::nullopt;
        parameters.push_back({std::move(*name), std::move(*value)});
    }
    return parameters;
}

} // namespace telvanor::http
