/*
 * Calls build_response directly and checks both sides of its contract: a valid status, headers and
 * body come back unchanged, and anything HTTP cannot carry raises an error with an exact message.
 * The refusals run from one table; the accepted extremes follow it.
 */
#include "error/error.hpp"
#include "metrics/response_builder.hpp"

#include <gtest/gtest.h>

namespace telvanor::metrics {
namespace {

TEST(ResponseBuilder, KeepsWhatItIsGiven) {
    const http::response r =
        build_response(200, {{"Content-Type", "text/plain; version=0.0.4"}}, "body");
    EXPECT_EQ(r.status, 200u);
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].second, "text/plain; version=0.0.4");
    EXPECT_EQ(r.body.text(), "body");
}

TEST(ResponseBuilder, RefusesWhatHttpCannotCarry) {
    const struct {
        unsigned status;
        std::string name;
        std::string value;
        const char* message;
    } cases[] = {
        {99, "A", "b", "Invalid status code 99"},
        {1000, "A", "b", "Invalid status code 1000"},
        {200, "", "b", "Invalid header name \"\""},
        {200, "Content Type", "b", "Invalid header name \"Content Type\""},
        {200, "A:", "b", "Invalid header name \"A:\""},
        {200, "A", "line\r\nInjected: 1", "Invalid value of header \"A\""},
        {200, "A", std::string("nul\0", 4), "Invalid value of header \"A\""},
        {200, "A", "del\x7f", "Invalid value of header \"A\""},
    };
    for (const auto& c : cases) {
        try {
            // Reaching ADD_FAILURE means nothing was thrown. An exception of a type other than
            // error leaves the loop, so the remaining cases would not run.
            build_response(c.status, {{c.name, c.value}}, "");
            ADD_FAILURE() << c.message;
        } catch (const error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // These sit just inside the refused cases: 100 and 999 beside 99 and 1000, tab and bytes above
    // 0x7f beside the refused control characters.
    EXPECT_NO_THROW(build_response(100, {{"X-Tab", "a\tb"}, {"X-Utf8", "\xc3\xa4"}}, ""));
    EXPECT_NO_THROW(build_response(999, {}, ""));
}

} // namespace
} // namespace telvanor::metrics
