/*
 * Decides from a comma-joined Accept-Encoding value whether gzip may be used. accepts_gzip cuts
 * the value at commas and weight_of_parameters reads the weight of an element that has parameters.
 * The verdict is drawn only after the whole list is seen, so a later identity or "*" still counts.
 */
#include "http/accept_encoding.hpp"

#include "http/header_weight.hpp"

#include <optional>

namespace telvanor::http {

namespace {

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// The weight of one list element's parameters: q if given (other parameters are ignored),
// full weight if not, nothing if q does not parse.
std::optional<int> weight_of_parameters(std::string_view parameters) noexcept {
    while (!parameters.empty()) {
        auto end = parameters.find(';');
        auto parameter = trim(parameters.substr(0, end));
        // Without a further semicolon the rest becomes empty, which ends the loop after this
        // parameter.
        parameters =
            end == std::string_view::npos ? std::string_view() : parameters.substr(end + 1);
        auto equals = parameter.find('=');
        if (equals != std::string_view::npos && same_name(trim(parameter.substr(0, equals)), "q"))
            return weight_of(trim(parameter.substr(equals + 1)));
    }
    return full_weight;
}

} // namespace

bool accepts_gzip(std::string_view accept_encoding) noexcept {
    std::optional<int> gzip, any, identity;
    while (!accept_encoding.empty()) {
        auto end = accept_encoding.find(',');
        auto element = accept_encoding.substr(0, end);
        accept_encoding =
            end == std::string_view::npos ? std::string_view() : accept_encoding.substr(end + 1);
        auto semicolon = element.find(';');
        auto name = trim(element.substr(0, semicolon));
        if (name.empty())
            continue;
        auto weight = semicolon == std::string_view::npos
                          ? std::optional<int>(full_weight)
                          : weight_of_parameters(element.substr(semicolon + 1));
        // Skipped before it can fill a slot, so in "gzip;q=x, gzip" the second element decides.
        if (!weight)
            continue;
        // A coding listed twice keeps its first weight.
        if ((same_name(name, "gzip") || same_name(name, "x-gzip")) && !gzip)
            gzip = weight;
        else if (name == "*" && !any)
            any = weight;
        else if (same_name(name, "identity") && !identity)
            identity = weight;
    }
    // An explicit gzip weight wins over "*", even when it is zero: "gzip;q=0, *" gives 0 and is
    // refused.
    int gzip_weight = gzip.value_or(any.value_or(0));
    // A tie goes to gzip: "gzip, identity" is accepted, while "gzip;q=0.5, identity" is not.
    return gzip_weight > 0 && !(identity && *identity > gzip_weight);
}

} // namespace telvanor::http
