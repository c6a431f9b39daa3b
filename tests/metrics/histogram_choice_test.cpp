/*
 * Runs a table of request targets through choose_histograms. native_only needs at least one
 * histograms parameter, and each one present must decode to exactly native, case included;
 * everything else, a query that does not parse among it, falls back to both.
 */
#include "metrics/histogram_choice.hpp"

#include <gtest/gtest.h>
#include <string_view>

namespace telvanor::metrics {
namespace {

constexpr auto both = exposition::histogram_layouts::both;
constexpr auto native_only = exposition::histogram_layouts::native_only;

// In n%61tive the escape %61 is the letter a, so the value matches after decoding. The row
// job=histograms=native is a single parameter named job, and text after # is no query.
TEST(HistogramChoice, NativeOnlyWhenEveryHistogramsParameterSaysNative) {
    const struct {
        std::string_view target;
        exposition::histogram_layouts gets;
    } cases[] = {
        {"/metrics?histograms=native", native_only},
        {"/metrics?job=x&histograms=native&module=y", native_only},
        {"/metrics?histograms=native&histograms=native", native_only},
        {"/metrics?histograms=n%61tive", native_only},
        {"http://vantage.test:9898/metrics?histograms=native", native_only},
        {"/metrics", both},
        {"/metrics?", both},
        {"/metrics?histograms=classic", both},
        {"/metrics?histograms=", both},
        {"/metrics?histograms", both},
        {"/metrics?histograms=Native", both},
        {"/metrics?histograms=native&histograms=classic", both},
        {"/metrics?histograms=classic&histograms=native", both},
        {"/metrics?Histograms=native", both},
        {"/metrics?histogram=native", both},
        {"/metrics?job=histograms=native", both},
        {"/metrics?histograms=native%", both}, // does not parse
        {"/metrics#histograms=native", both},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_histograms(c.target), c.gets) << c.target;
}

} // namespace
} // namespace telvanor::metrics
