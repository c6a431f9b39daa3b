#include "config/text_wrap.hpp"

#include <gtest/gtest.h>

namespace telvanor::config {
namespace {

struct wrap_case {
    const char* line;
    std::size_t width;
    std::size_t indent;
    const char* wrapped;
};

TEST(TextWrap, BreaksAtSpacesAndContinuesInTheColumn) {
    const wrap_case cases[] = {
        // fits, or exactly fits: unchanged, trailing spaces included
        {"short line", 20, 0, "short line"},
        {"exactly ten", 11, 0, "exactly ten"},
        {"", 5, 0, ""},
        // broken at the last space that fits; the space itself is dropped
        {"one two three four", 9, 0, "one two\nthree\nfour"},
        {"one two three", 7, 0, "one two\nthree"},
        // continuation lines start in the column; the column of names is never broken
        {"    -x, --extra    alpha beta gamma", 25, 19,
         "    -x, --extra    alpha\n"
         "                   beta\n"
         "                   gamma"},
        // a text that begins with spaces of its own keeps them on its first line only
        {"          aa bb cc", 14, 6, "          aa\n      bb cc"},
        // a word wider than the room stays whole, on a line of its own
        {"a extraordinarily long", 6, 0, "a\nextraordinarily\nlong"},
        {"    -n     unbreakable", 10, 11, "    -n     unbreakable"},
        // runs of spaces at a break disappear
        {"one   two", 4, 0, "one\ntwo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wrap_line(c.line, c.width, c.indent), c.wrapped)
            << '"' << c.line << "\" width " << c.width << " indent " << c.indent;
}

} // namespace
} // namespace telvanor::config
