/*
 * Runs the command line parser on argument lists and checks which of its two results comes back:
 * the parsed arguments, or an early exit with a status and the text for each output. Help and
 * version end with status 0, usage errors with status 1. The texts are compared whole in most
 * cases, so a change of wording or spacing shows up here.
 */
#include "config/command_line.hpp"

#include <gtest/gtest.h>

namespace telvanor::config {
namespace {

// The path ends in "telvanor", the name the expected usage lines carry. The arguments do not
// include the program's own name.
std::variant<arguments, early_exit> parse(std::vector<std::string> args) {
    return parse_command_line("/usr/local/bin/telvanor", args);
}

// Follows the fault in each usage error; the leading newlines end the fault's line and leave one
// blank.
constexpr const char* usage_tail = "\n\nUSAGE:\n    telvanor [FLAGS] <config>\n\n"
                                   "For more information try --help\n";

TEST(CommandLine, HelpScreenInItsFixedOrder) {
    const std::string expected =
        "telvanor 0.5.0\n"
        "The telvanor developers\n"
        "Pings configured hosts in a configurable intervals and labels, and exposes metrics for "
        "prometheus.\n"
        "\n"
        "USAGE:\n"
        "    telvanor [FLAGS] <config>\n"
        "\n"
        "FLAGS:\n"
        "    -h, --help       Prints help information\n"
        "    -v, --verbose    Be verbose (you can add this up to 4 times for more logs).\n"
        "                         By default, only errors are logged, so no output is a good "
        "thing.\n"
        "    -V, --version    Prints version information\n"
        "\n"
        "ARGS:\n"
        "    <config>         Set config file\n";
    for (auto flag : {"-h", "--help"}) {
        auto result = parse({flag});
        ASSERT_TRUE(std::holds_alternative<early_exit>(result)) << flag;
        const auto& exit = std::get<early_exit>(result);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.out, expected);
        EXPECT_EQ(exit.err, "");
    }
}

// Only the last part of the path is shown: "./bin/pinger" becomes "pinger".
TEST(CommandLine, UsageLineNamesTheInvokedFile) {
    auto result = parse_command_line("./bin/pinger", std::vector<std::string>{"--help"});
    EXPECT_NE(std::get<early_exit>(result).out.find("    pinger [FLAGS] <config>\n"),
              std::string::npos);
}

// No row gives a config path, yet none may end in the missing argument error. "-vV" also shows
// that a version flag is found inside a bundle of short flags.
TEST(CommandLine, VersionNeedsNoConfigPath) {
    for (auto args : std::vector<std::vector<std::string>>{{"-V"}, {"--version"}, {"-vV"}}) {
        auto result = parse(args);
        ASSERT_TRUE(std::holds_alternative<early_exit>(result));
        EXPECT_EQ(std::get<early_exit>(result).out, "telvanor 0.5.0\n");
        EXPECT_EQ(std::get<early_exit>(result).status, 0);
    }
}

// `fault` is the part of the message between "error: " and the usage text.
struct usage_case {
    std::vector<std::string> args;
    std::string fault;
};

// In a bundle only the unknown letter is named: "-vq" is reported as '-q'. A lone "-v" is a valid
// flag, so what is missing there is the config path.
TEST(CommandLine, UsageErrorsEndWithStatusOne) {
    const usage_case cases[] = {
        {{}, "The following required arguments were not provided:\n    <config>"},
        {{"-v"}, "The following required arguments were not provided:\n    <config>"},
        {{"-x", "a.toml"},
         "Found argument '-x' which wasn't expected, or isn't valid in this context"},
        {{"-vq", "a.toml"},
         "Found argument '-q' which wasn't expected, or isn't valid in this context"},
        {{"--verbosity", "a.toml"},
         "Found argument '--verbosity' which wasn't expected, or isn't valid in this context"},
        {{"a.toml", "b.toml"},
         "Found argument 'b.toml' which wasn't expected, or isn't valid in this context"},
    };
    for (const auto& c : cases) {
        auto result = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<early_exit>(result));
        const auto& exit = std::get<early_exit>(result);
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.out, "");
        EXPECT_EQ(exit.err, "error: " + c.fault + usage_tail);
    }
}

struct verbosity_case {
    std::vector<std::string> args;
    unsigned count;
};

// Repeats add up across short, bundled and long forms, before and after the path. The count is not
// capped: six letters give 6, and the limit is applied when the count is turned into a level.
TEST(CommandLine, VerbosityIsCountedInAnyFormAndPosition) {
    const verbosity_case cases[] = {
        {{"c.toml"}, 0},
        {{"-v", "c.toml"}, 1},
        {{"c.toml", "-v"}, 1},
        {{"-vv", "c.toml"}, 2},
        {{"-v", "-v", "c.toml"}, 2},
        {{"--verbose", "c.toml", "-v"}, 2},
        {{"-vvv", "c.toml"}, 3},
        {{"-vvvvvv", "c.toml"}, 6},
        {{"--", "-v"}, 0}, // after "--" everything is positional
    };
    for (const auto& c : cases) {
        auto result = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<arguments>(result));
        EXPECT_EQ(std::get<arguments>(result).verbosity, c.count);
    }
    // The same "-v" that would raise the count is taken as the config path once "--" has been
    // seen.
    EXPECT_EQ(std::get<arguments>(parse({"--", "-v"})).config, "-v");
    EXPECT_EQ(std::get<arguments>(parse({"-vv", "c.toml"})).config, "c.toml");
}

// Each step up adds one level from error to trace; counts past 4 stay at trace, as the row for 6
// shows.
TEST(CommandLine, LevelForVerbosity) {
    const std::pair<unsigned, log::level> cases[] = {
        {0, log::level::error}, {1, log::level::warn},  {2, log::level::info},
        {3, log::level::debug}, {4, log::level::trace}, {6, log::level::trace},
    };
    for (auto [count, expected] : cases)
        EXPECT_EQ(level_for_verbosity(count), expected) << count;
}

} // namespace
} // namespace telvanor::config
