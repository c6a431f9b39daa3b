/*
 * Runs the daemon binary with --help, once with its output captured and again on terminals of
 * given widths, and compares the two screens. The piped output is the reference: words_of compares
 * content regardless of line breaks, and lines_of lets each line be measured. One test pins the
 * exact layout at 60 columns, the others check properties across widths and the edge at which
 * wrapping begins.
 */
#include "support/process.hpp"
#include "support/terminal_run.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace telvanor {
namespace {

using namespace std::chrono_literals;

// The help screen as the real binary writes it: unchanged into a pipe, wrapped to the width of
// a terminal, with wrapped help texts continuing in their aligned column.

std::string help_through_a_pipe() {
    test::child_process daemon({test::daemon_path(), "--help"});
    // A run that outlasts the 20 seconds yields an empty optional, which is unequal to 0 and so
    // fails here too.
    EXPECT_EQ(daemon.wait_for(20s), 0);
    return daemon.out();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Splits at any whitespace, so added line breaks and indentation vanish and only a lost, altered
// or reordered word makes two screens differ.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Help texts start after 21 columns. The indented "By default," line takes 25 + 35 = 60 columns
// and stays whole, so a line may fill the width exactly; its continuation returns to column 21,
// without the extra four spaces.
TEST(HelpOnTerminal, WrapsToSixtyColumnsInTheAlignedColumn) {
    auto shown = test::run_on_terminal({test::daemon_path(), "--help"}, 60);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "telvanor 0.5.0\n"
                         "The telvanor developers\n"
                         "Pings configured hosts in a configurable intervals and\n"
                         "labels, and exposes metrics for prometheus.\n"
                         "\n"
                         "USAGE:\n"
                         "    telvanor [FLAGS] <config>\n"
                         "\n"
                         "FLAGS:\n"
                         "    -h, --help       Prints help information\n"
                         "    -v, --verbose    Be verbose (you can add this up to 4\n"
                         "                     times for more logs).\n"
                         "                         By default, only errors are logged,\n"
                         "                     so no output is a good thing.\n"
                         "    -V, --version    Prints version information\n"
                         "\n"
                         "ARGS:\n"
                         "    <config>         Set config file\n");
}

TEST(HelpOnTerminal, EveryWidthKeepsEveryWordInOrderAndNoLineTooWide) {
    std::string piped = help_through_a_pipe();
    // At 32 the longest help word, "information", just fits: 21 + 11 = 32. A narrower width would
    // break the line limit below, since words are not split.
    for (unsigned short width : {32, 45, 80, 97}) {
        auto shown = test::run_on_terminal({test::daemon_path(), "--help"}, width);
        EXPECT_EQ(shown.status, 0) << width;
        EXPECT_EQ(words_of(shown.out), words_of(piped)) << width;
        for (const auto& line : lines_of(shown.out))
            EXPECT_LE(line.size(), width) << width << ": " << line;
    }
}

TEST(HelpOnTerminal, AWideTerminalOrAPipeGetsTheScreenUnchanged) {
    std::string piped = help_through_a_pipe();
    EXPECT_NE(piped.find("    -v, --verbose    Be verbose (you can add this up to 4 times for "
                         "more logs).\n"),
              std::string::npos)
        << piped;
    // The widest line is the description, 98 columns.
    for (unsigned short width : {98, 200})
        EXPECT_EQ(test::run_on_terminal({test::daemon_path(), "--help"}, width).out, piped)
            << width;
    // One column short of the 98-column description, so wrapping must set in.
    EXPECT_NE(test::run_on_terminal({test::daemon_path(), "--help"}, 97).out, piped);
}

} // namespace
} // namespace telvanor
