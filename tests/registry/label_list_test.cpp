/*
 * Checks that rendered label texts keep the order and content of the raw values. Lists of awkward
 * strings are rendered by make_label_set, then every pair is compared through its text, with the
 * comparison of the plain vectors as the reference.
 */
#include "registry/label_list.hpp"
#include "registry/label_text.hpp"

#include <gtest/gtest.h>

namespace telvanor::registry {
namespace {

using values = std::vector<std::string>;

// Values whose bytes sort around the quote, the backslash and the escapes' letters, whose
// escapes look like other values, and bytes above 0x7f (bytes compare unsigned).
const std::vector<std::string> tricky = {"",     "a",   "a ",   "a!",   "a\"",   "a#",     "a\\",
                                         "a\\n", "a\n", "an",   "a\"b", "ab",    "\\\"",   "\\\\",
                                         "\"\\", "\t",  "\x7f", "\xff", "a\\\"", "a\\\\\""};

// Pairs 20 first values with 4 second ones, 80 lists in all, so that ties in the first value are
// decided by the second.
std::vector<values> tricky_lists() {
    std::vector<values> lists;
    for (const std::string& first : tricky) {
        for (const char* second : {"", "x", "\"", "\\"}) {
            lists.push_back({first, second});
        }
    }
    return lists;
}

const std::vector<std::string> names = {"app", "zone"};

std::string text_of(const values& v) {
    const std::vector<std::string_view> views(v.begin(), v.end());
    return make_label_set(names, views)->text();
}

int sign(int n) {
    return (n > 0) - (n < 0);
}

TEST(LabelList, TextsCompareAsTheirValues) {
    const std::vector<values> lists = tricky_lists();
    for (const values& a : lists) {
        const std::string text = text_of(a);
        for (const values& b : lists) {
            const std::vector<std::string_view> views(b.begin(), b.end());
            // The raw values set the order, and it can differ from that of the escaped bytes: "a"
            // plus a newline sorts before "a!", but its text, with a backslash in that place,
            // would sort after it.
            const int expected = a < b ? -1 : (b < a ? 1 : 0);
            EXPECT_EQ(values_less(text, text_of(b)), expected < 0)
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
            EXPECT_EQ(sign(compare_values(text, views)), expected)
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
        }
    }
}

TEST(LabelList, DecodesWhatWasRendered) {
    for (const values& v : tricky_lists()) {
        const auto set = make_label_set(std::vector<label>{{"app", v[0]}, {"zone", v[1]}});
        EXPECT_EQ(set->labels.decoded(), (std::vector<label>{{"app", v[0]}, {"zone", v[1]}}))
            << set->text();
    }
    EXPECT_TRUE(make_label_set({})->labels.decoded().empty());
    const auto one = make_label_set({{"only", "v"}});
    auto it = one->labels.begin();
    EXPECT_EQ(it->name, "only");
    EXPECT_EQ(it->value, "v");
    // Stepping past the only label must give end().
    EXPECT_EQ(++it, one->labels.end());
}

} // namespace
} // namespace telvanor::registry
