/*
 * Checks how an error renders its message and causes, how wrapping grows the chain, and how system
 * errors and foreign exceptions turn into this error type. The rendering rows are built by
 * chain_of through context(), so a failure there can come from wrapping as well as from render.
 * current_error and rethrow_with_context take no exception argument but work on the one being
 * handled, so the tests call them inside a catch block.
 */
#include "error/error.hpp"

#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>
#include <system_error>

namespace telvanor {
namespace {

// Builds an error from its chain, outermost first.
error chain_of(std::vector<std::string> messages) {
    // The last message becomes the root and the loop wraps it outward: {"o", "c0", "c1"} starts as
    // c1, then gains c0, then o. The list needs at least one message, since back() is undefined on
    // an empty vector.
    error e(messages.back());
    for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it)
        e = std::move(e).context(*it);
    return e;
}

// The name ends up in the test's name, so it must be unique and made of letters, digits or
// underscores.
struct rendering_case {
    const char* name;
    std::vector<std::string> chain;
    std::string expected;
};

class ErrorRendering : public testing::TestWithParam<rendering_case> {};

TEST_P(ErrorRendering, RendersTheChain) {
    EXPECT_EQ(render(chain_of(GetParam().chain)), GetParam().expected);
}

// A lone cause stands unnumbered behind four spaces. Two or more are numbered from 0,
// right-aligned in five columns, so "    0: " and "   10: " are both seven characters wide and
// further lines of a cause are indented by seven spaces.
INSTANTIATE_TEST_SUITE_P(
    Chains, ErrorRendering,
    testing::Values(
        rendering_case{"no_cause", {"Couldn't ping ::1"}, "Couldn't ping ::1"},
        rendering_case{"one_cause", {"outer", "inner"}, "outer\n\nCaused by:\n    inner"},
        rendering_case{"two_causes",
                       {"Couldn't read config file!", "Couldn't read config file",
                        "No such file or directory (os error 2)"},
                       "Couldn't read config file!\n\nCaused by:\n"
                       "    0: Couldn't read config file\n"
                       "    1: No such file or directory (os error 2)"},
        rendering_case{"multi_line_single_cause",
                       {"outer", "line one\nline two"},
                       "outer\n\nCaused by:\n    line one\n    line two"},
        rendering_case{"multi_line_numbered_causes",
                       {"outer", "a\nb", "c"},
                       "outer\n\nCaused by:\n    0: a\n       b\n    1: c"},
        rendering_case{"eleven_causes_keep_the_five_column_field",
                       {"o", "c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"},
                       "o\n\nCaused by:\n    0: c0\n    1: c1\n    2: c2\n    3: c3\n    4: c4\n"
                       "    5: c5\n    6: c6\n    7: c7\n    8: c8\n    9: c9\n   10: c10"},
        rendering_case{"multi_line_outer_message_is_not_indented",
                       {"a\nb", "c"},
                       "a\nb\n\nCaused by:\n    c"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Error, ContextPushesThePreviousErrorDownAsFirstCause) {
    error e = error("root").context("middle").context("top");
    ASSERT_EQ(e.chain().size(), 3u);
    EXPECT_EQ(e.message(), "top");
    EXPECT_EQ(e.causes()[0], "middle");
    EXPECT_EQ(e.causes()[1], "root");
    EXPECT_STREQ(e.what(), "top");
}

TEST(Error, OsErrorsUseTheSystemTextAndNumber) {
    // The texts and numbers are those of Linux, where 98 means an address in use.
    EXPECT_EQ(os_error(2).message(), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error(98).message(), "Address already in use (os error 98)");
}

TEST(Error, CurrentErrorConvertsEveryKindOfException) {
    auto convert = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return current_error();
        }
        // Reached only if the thrower returns normally; this text then fails the caller's
        // comparison.
        return error("nothing thrown");
    };
    EXPECT_EQ(convert([] { throw error("x").context("y"); }).chain().size(), 2u);
    // The standard and Boost system errors are unrelated to each other as system_error types, yet
    // both must come out in the os_error form.
    EXPECT_EQ(convert([] { throw std::system_error(13, std::generic_category()); }).message(),
              "Permission denied (os error 13)");
    EXPECT_EQ(convert([] {
                  throw boost::system::system_error(111, boost::system::system_category());
              }).message(),
              "Connection refused (os error 111)");
    EXPECT_EQ(convert([] { throw std::runtime_error("plain"); }).message(), "plain");
}

TEST(Error, RethrowWithContextKeepsTheWholeChain) {
    try {
        try {
            throw error("root").context("cause");
        } catch (...) {
            rethrow_with_context("outer");
        }
    } catch (const error& e) {
        EXPECT_EQ(render(e), "outer\n\nCaused by:\n    0: cause\n    1: root");
        // Success leaves here; getting past the outer try means that nothing was thrown.
        return;
    }
    FAIL() << "nothing was thrown";
}

} // namespace
} // namespace telvanor
