#include "config/utf8.hpp"

#include <gtest/gtest.h>

namespace telvanor::config {
namespace {

TEST(Utf8, WellFormedAndMalformedSequences) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac", true},     // euro sign
        {"\xf0\x9f\x98\x80", true}, // emoji
        {"\xf4\x8f\xbf\xbf", true}, // U+10FFFF
        {"\xff", false},
        {"\xc3", false},             // truncated
        {"\xc0\xaf", false},         // overlong
        {"\xe0\x80\xaf", false},     // overlong
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\x80", false},             // lone continuation
        {"\xe2\x82", false},         // truncated at the end
    };
    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ(is_valid_utf8(bytes), valid) << testing::PrintToString(bytes);
}

} // namespace
} // namespace telvanor::config
