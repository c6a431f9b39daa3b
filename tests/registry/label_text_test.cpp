/*
 * Checks the text form of labels in both directions, and which names are accepted. Escaping is
 * compared with fixed expectations first. The round trip then renders a label set with
 * make_label_set, walks its text with for_each_label and unescapes each value in two ways, so it
 * relies on the escaping cases holding. The tests share no state.
 */
#include "registry/label_text.hpp"

#include <gtest/gtest.h>

namespace telvanor::registry {
namespace {

TEST(LabelText, EscapesHelpAndLabelValues) {
    // Only the label value escapes a double quote; backslash and newline are escaped in both,
    // while tab, carriage return and non-ASCII bytes pass unchanged.
    const struct {
        std::string_view raw;
        const char* help;
        const char* label_value;
    } cases[] = {
        {"plain text", "plain text", "plain text"},
        {"", "", ""},
        {"back\\slash", "back\\\\slash", "back\\\\slash"},
        {"two\nlines\n", "two\\nlines\\n", "two\\nlines\\n"},
        {"say \"hi\"", "say \"hi\"", "say \\\"hi\\\""},
        {"\\n", "\\\\n", "\\\\n"},
        {"tab\tand\rcr", "tab\tand\rcr", "tab\tand\rcr"},
        {"ünïcode", "ünïcode", "ünïcode"},
    };
    for (const auto& c : cases) {
        std::string help = "<";
        // The leading "<" must survive: the text is appended, not assigned.
        append_escaped_help(help, c.raw);
        EXPECT_EQ(help, std::string("<") + c.help) << c.raw;
        std::string value = "<";
        append_escaped_label_value(value, c.raw);
        EXPECT_EQ(value, std::string("<") + c.label_value) << c.raw;
    }
}

// The codec's reading gives back what its escaping rendered, label by label: the name, the
// value's length once unescaped, and the value itself, written in place or appended.
TEST(LabelText, ReadsBackEveryLabelItRendered) {
    // "f" holds a backslash before an n, which must not come back as a newline; "g" ends in a byte
    // that is not valid UTF-8.
    const std::vector<label> labels = {{"a", "plain"}, {"b", ""},           {"c", "q\"uote"},
                                       {"d", "\\"},    {"e", "two\nlines"}, {"f", "\\n\\\""},
                                       {"g", "ü\xff"}};
    const auto set = make_label_set(labels);
    std::vector<label> read;
    for_each_label(set->text(), [&](const escaped_label& l) {
        std::string appended = "<";
        append_unescaped(appended, l.value);
        // Sized by the unescaped length: "two\nlines" needs 9 bytes, though its escaped text takes
        // 10. The returned end pointer must match exactly.
        std::string written(l.value_size, '\0');
        EXPECT_EQ(write_unescaped(written.data(), l.value), written.data() + l.value_size)
            << l.name;
        EXPECT_EQ(appended, "<" + written) << l.name;
        read.push_back({std::string(l.name), written});
    });
    EXPECT_EQ(read, labels) << set->text();
    std::size_t calls = 0;
    for_each_label("", [&](const escaped_label&) { ++calls; });
    EXPECT_EQ(calls, 0u);
}

TEST(LabelText, RendersLabelSetsOnce) {
    EXPECT_EQ(make_label_set({})->text(), "");
    const auto set = make_label_set({{"a", "x"}, {"b", "q\"\\\n"}});
    EXPECT_EQ(set->text(), "a=\"x\",b=\"q\\\"\\\\\\n\"");
    EXPECT_EQ(set->labels.decoded(), (std::vector<label>{{"a", "x"}, {"b", "q\"\\\n"}}));
}

TEST(LabelText, ChecksNames) {
    // A colon or a leading double underscore is accepted in metric names only.
    const struct {
        std::string_view name;
        bool metric;
        bool label;
    } cases[] = {
        {"http_requests_total", true, true},
        {"_x", true, true},
        {"a:b", true, false},
        {":a", true, false},
        {"__name", true, false},
        {"A9", true, true},
        {"", false, false},
        {"9a", false, false},
        {"a-b", false, false},
        {"a b", false, false},
        {"ä", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_metric_name(c.name), c.metric) << c.name;
        EXPECT_EQ(is_valid_label_name(c.name), c.label) << c.name;
    }
}

} // namespace
} // namespace telvanor::registry
