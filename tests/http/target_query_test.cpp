/*
 * Checks how the query of a request target is split into decoded name and value pairs, for both a
 * bare path and a full URL. Pairs keep their order and their duplicates.
 */
#include "http/target_query.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace telvanor::http {
namespace {

using pairs = std::vector<std::pair<std::string, std::string>>;

// Keeps the two empty outcomes apart: nullopt for a refused target, an empty list for one without
// parameters.
std::optional<pairs> read(std::string_view target) {
    const auto parameters = query_parameters(target);
    if (!parameters)
        return std::nullopt;
    pairs out;
    for (const auto& p : *parameters)
        out.emplace_back(p.name, p.value);
    return out;
}

TEST(TargetQuery, ReadsTheQueryOfEitherFormAndRefusesBrokenEscapes) {
    // Splitting comes before decoding, so %26 yields an ampersand inside a value and does not end
    // it. Only the first equals sign divides a pair, and a fragment is cut off. One broken escape
    // refuses the whole target, even after a good pair.
    const struct {
        std::string_view target;
        std::optional<pairs> parameters;
    } cases[] = {
        {"/metrics", pairs{}},
        {"/metrics?", pairs{}},
        {"/metrics?&&", pairs{}},
        {"/metrics?histograms=native", pairs{{"histograms", "native"}}},
        {"http://h.test:9898/metrics?histograms=native", pairs{{"histograms", "native"}}},
        {"/metrics?a=1&b&c=&=d", pairs{{"a", "1"}, {"b", ""}, {"c", ""}, {"", "d"}}},
        {"/metrics?a=x=y", pairs{{"a", "x=y"}}},
        {"/metrics?a=1&a=2", pairs{{"a", "1"}, {"a", "2"}}},
        {"/metrics?a=1#b=2", pairs{{"a", "1"}}},
        {"/metrics?q=a?b", pairs{{"q", "a?b"}}},
        {"/metrics?histo%67rams=n%61%74ive", pairs{{"histograms", "native"}}},
        {"/metrics?a=%2B+b%26c", pairs{{"a", "+ b&c"}}},
        {"/metrics?a=%00", pairs{{"a", std::string(1, '\0')}}},
        {"/metrics?a=%", std::nullopt},
        {"/metrics?a=%4", std::nullopt},
        {"/metrics?a=%zz", std::nullopt},
        {"/metrics?histograms=native&b=%g0", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read(c.target), c.parameters) << c.target;
}

} // namespace
} // namespace telvanor::http
