/*
 * Checks the reader of comma-separated header lists and the helpers for parameters and token
 * characters. A list_reader is drained with next, which yields well-formed elements and passes
 * over the others; malformed then tells whether any were passed over. One bad element therefore
 * does not cost the caller the good ones around it.
 */
#include "http/header_list.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace telvanor::http {
namespace {

// An element as the table writes it: `name|parameters|weight`.
std::vector<std::string> elements_of(std::string_view field, bool& malformed) {
    std::vector<std::string> read;
    list_reader list(field);
    while (const auto element = list.next())
        read.push_back(std::string(element->name) + "|" + std::string(element->parameters) + "|" +
                       std::to_string(element->weight));
    // Asked after the loop, when the whole field has been read, so that a bad last element counts
    // too.
    malformed = list.malformed();
    return read;
}

TEST(HeaderList, ReadsNamesParametersAndWeights) {
    // Weights are in thousandths: q=0.5 reads as 500, q=0.25 as 250, and no weight as 1000. The
    // parameters are the raw text before the weight, leading semicolon and spaces included; in
    // "a/b ; x=1 ;\tq=0 ; y=2" they are " ; x=1", and y=2 is dropped.
    const struct {
        std::string_view field;
        std::vector<std::string> elements;
        bool malformed;
    } cases[] = {
        {"", {}, false},
        {" , ,\t,", {}, false},
        {"gzip", {"gzip||1000"}, false},
        {"text/plain;version=0.0.4;q=0.5", {"text/plain|;version=0.0.4|500"}, false},
        {"a/b ; x=1 ;\tq=0 ; y=2", {"a/b| ; x=1|0"}, false},
        {"a;p=\"quoted, with ; and \\\" inside\";q=1",
         {"a|;p=\"quoted, with ; and \\\" inside\"|1000"},
         false},
        {"a;Q=0.25;q=1", {"a||250"}, false},         // the first weight counts, in either case
        {"a;, b;", {"a|;|1000", "b|;|1000"}, false}, // a trailing semicolon is allowed
        {"*/*;q=0.1, *", {"*/*||100", "*||1000"}, false},
        // Outside the grammar: the element is skipped, up to the next comma.
        {"a;q=2, b", {"b||1000"}, true},
        {"a;q=0.1234", {}, true},
        {"a;q=", {}, true},
        {"a;x", {}, true},
        {"a;;x=1", {}, true},
        {"a;x = 1, b", {"b||1000"}, true},
        {"a;x=\"open, b", {"b||1000"}, true},
        {"a;x=\"a\x01\"", {}, true},
        {"a b, c", {"c||1000"}, true},
        {"/b, a/, a/b/c, d", {"d||1000"}, true},
        {"\"a\"", {}, true},
        {"a;q=1;x, b", {"b||1000"}, true}, // what follows the weight must parse too
    };
    for (const auto& c : cases) {
        bool malformed = false;
        // This call also sets malformed, so it has to come before the check below.
        EXPECT_EQ(elements_of(c.field, malformed), c.elements) << '"' << c.field << '"';
        EXPECT_EQ(malformed, c.malformed) << '"' << c.field << '"';
    }
}

TEST(HeaderList, ParametersSayTheirValuesAsTokensOrQuotedStrings) {
    // When a parameter is repeated its last value counts, whereas for weights it is the first. In
    // a quoted value a backslash gives way to the character after it, so "de\lim\"ited" reads as
    // delim"ited; a quote left open matches nothing.
    const struct {
        std::string_view parameters;
        std::string_view name;
        std::string_view expected;
        bool says;
    } cases[] = {
        {";encoding=delimited", "encoding", "delimited", true},
        {" ; Encoding=delimited", "encoding", "delimited", true},
        {";encoding=Delimited", "encoding", "delimited", false}, // values compare exactly
        {";encoding=\"delimited\"", "encoding", "delimited", true},
        {";encoding=\"de\\lim\\\"ited\"", "encoding", "delim\"ited", true},
        {";encoding=\"delimited", "encoding", "delimited", false},
        {";encoding=delimited;encoding=text", "encoding", "delimited", false}, // the last one
        {";encoding=text;encoding=delimited", "encoding", "delimited", true},
        {";proto=x", "encoding", "delimited", false},
        {"", "encoding", "delimited", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parameter_says(c.parameters, c.name, c.expected), c.says) << c.parameters;
}

TEST(HeaderList, TokensAreMadeOfHttpsTokenCharacters) {
    const std::string_view token = "!#$%&'*+-.^_`|~09azAZ";
    for (char c : token)
        EXPECT_TRUE(is_token_char(c)) << c;
    // Where char is signed, \xff arrives as a negative number, so the lookup must cope with values
    // below zero.
    for (char c : std::string_view(" \t\"(),/:;<=>?@[\\]{}\x7f\x01\xff", 22))
        EXPECT_FALSE(is_token_char(c)) << int(c);
}

} // namespace
} // namespace telvanor::http
