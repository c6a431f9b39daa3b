/*
 * Reads a request's accepted codings in one pass, keeping a weight each for gzip, "*" and
 * identity, and compares them afterwards.
 */
#include "http/accept_encoding.hpp"

#include "http/header_list.hpp"

#include <optional>

namespace telvanor::http {

bool accepts_gzip(std::string_view accept_encoding) noexcept {
    std::optional<int> gzip, any, identity;
    list_reader list(accept_encoding);
    while (const auto coding = list.next()) {
        // A coding listed twice keeps its first weight.
        if ((same_name(coding->name, "gzip") || same_name(coding->name, "x-gzip")) && !gzip)
            gzip = coding->weight;
        else if (coding->name == "*" && !any)
            any = coding->weight;
        else if (same_name(coding->name, "identity") && !identity)
            identity = coding->weight;
    }
    // "*" speaks for gzip when gzip is unlisted, so "gzip;q=0, *" stays at 0 and is refused.
    int gzip_weight = gzip.value_or(any.value_or(0));
    return gzip_weight > 0 && !(identity && *identity > gzip_weight);
}

} // namespace telvanor::http
