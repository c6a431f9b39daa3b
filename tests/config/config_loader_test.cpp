/*
 * Checks how a TOML configuration text becomes a Config record, and the exact wording of the
 * errors when it cannot. Two helpers turn a thrown error into plain values that the tests compare:
 * decode_failure gives the single message of a fault in the text, load_failure the whole chain of
 * messages of a file that does not load. Texts that should decode go straight to decode_config, so
 * an unexpected throw fails the test by itself. The tests share no state and can run in any order.
 */
#include "config/config_loader.hpp"
#include "error/error.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace telvanor::config {
namespace {

namespace ip = boost::asio::ip;

// Returns the message of the fault in `text`, or "decoded" when there is none, so a text accepted
// by mistake shows up as an ordinary mismatch. Only `error` is caught: an exception of another
// type leaves the helper and fails the test.
std::string decode_failure(const std::string& text) {
    try {
        decode_config(text);
    } catch (const error& e) {
        // A decoding fault must be one message with no causes beneath it, since only message() is
        // returned for comparison. EXPECT rather than ASSERT, because a fatal assertion cannot be
        // used in a function that returns a value.
        EXPECT_TRUE(e.causes().empty()) << render(e);
        return e.message();
    }
    return "decoded";
}

struct fault_case {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string toml;
    // The whole message, compared for equality: wording, key path and position are all fixed by
    // it.
    std::string description;
};

class ConfigFaults : public testing::TestWithParam<fault_case> {};

TEST_P(ConfigFaults, DescribeTheFirstFault) {
    EXPECT_EQ(decode_failure(GetParam().toml), GetParam().description);
}

// Positions count from 1 and point at the value: in `listener = 9898` eleven characters come
// before the number, hence column 12. A value given as a table is placed at its header instead,
// column 1, and a bad host key at the key itself, column 8 after `[hosts.`. A missing field has no
// position. Cases with two faults fix which one wins: the earlier in the document, and an invalid
// value before a missing field.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigFaults,
    testing::Values(
        fault_case{"empty_file", "", "missing field `listener`"},
        fault_case{"only_hosts", "[hosts]\n", "missing field `listener`"},
        fault_case{"only_listener", "listener = \"127.0.0.1:9898\"\n", "missing field `hosts`"},
        fault_case{"listener_number", "listener = 9898\n[hosts]\n",
                   "invalid type: integer `9898`, expected socket address for key `listener` at "
                   "line 1 column 12"},
        fault_case{"listener_table", "[listener]\n[hosts]\n",
                   "invalid type: map, expected socket address for key `listener` at line 1 "
                   "column 1"},
        fault_case{"listener_host_name", "listener = \"localhost:9898\"\n[hosts]\n",
                   "invalid IP address syntax for key `listener` at line 1 column 12"},
        fault_case{"listener_ipv6_without_brackets", "listener = \"::1:9898\"\n[hosts]\n",
                   "invalid IP address syntax for key `listener` at line 1 column 12"},
        fault_case{"hosts_string", "listener = \"127.0.0.1:1\"\nhosts = \"x\"\n",
                   "invalid type: string \"x\", expected a map for key `hosts` at line 2 column 9"},
        fault_case{"host_entry_not_table",
                   "listener = \"127.0.0.1:1\"\n[hosts]\n\"127.0.0.1\" = true\n",
                   "invalid type: boolean `true`, expected a map for key `hosts.\"127.0.0.1\"` at "
                   "line 3 column 15"},
        fault_case{"interval_integer",
                   "listener = \"127.0.0.1:1\"\n[hosts.\"127.0.0.1\"]\ninterval = 250\n",
                   "invalid type: integer `250`, expected a string for key "
                   "`hosts.\"127.0.0.1\".interval` at line 3 column 12"},
        fault_case{"label_array", "listener = \"127.0.0.1:1\"\n[hosts.\"::1\"]\nteam = [\"a\"]\n",
                   "invalid type: sequence, expected a string for key `hosts.\"::1\".team` at "
                   "line 3 column 8"},
        fault_case{"host_not_an_address",
                   "listener = \"127.0.0.1:1\"\n[hosts.\"router.example\"]\n",
                   "invalid IP address syntax for key `hosts.\"router.example\"` at line 2 column "
                   "8"},
        fault_case{"unquoted_host_key", "listener = \"127.0.0.1:1\"\n[hosts.192.0.2.1]\n",
                   "invalid IP address syntax for key `hosts.192` at line 2 column 8"},
        fault_case{"invalid_listener_reported_before_missing_hosts", "listener = 1\n",
                   "invalid type: integer `1`, expected socket address for key `listener` at line "
                   "1 column 12"},
        fault_case{"resolution_nanoseconds",
                   "listener = \"127.0.0.1:1\"\nrtt_resolution = \"ns\"\n[hosts]\n",
                   "invalid value: string \"ns\", expected \"ms\" or \"us\" for key "
                   "`rtt_resolution` at line 2 column 18"},
        fault_case{"resolution_empty",
                   "rtt_resolution = \"\"\nlistener = \"127.0.0.1:1\"\n[hosts]\n",
                   "invalid value: string \"\", expected \"ms\" or \"us\" for key "
                   "`rtt_resolution` at line 1 column 18"},
        fault_case{"resolution_upper_case",
                   "listener = \"127.0.0.1:1\"\nrtt_resolution = \"US\"\n[hosts]\n",
                   "invalid value: string \"US\", expected \"ms\" or \"us\" for key "
                   "`rtt_resolution` at line 2 column 18"},
        fault_case{"resolution_number",
                   "listener = \"127.0.0.1:1\"\nrtt_resolution = 1000\n[hosts]\n",
                   "invalid type: integer `1000`, expected \"ms\" or \"us\" for key "
                   "`rtt_resolution` at line 2 column 18"},
        fault_case{"resolution_table",
                   "listener = \"127.0.0.1:1\"\n[hosts]\n[rtt_resolution]\nunit = \"us\"\n",
                   "invalid type: map, expected \"ms\" or \"us\" for key `rtt_resolution` at "
                   "line 3 column 1"},
        fault_case{"resolution_fault_before_missing_listener", "rtt_resolution = \"s\"\n",
                   "invalid value: string \"s\", expected \"ms\" or \"us\" for key "
                   "`rtt_resolution` at line 1 column 18"},
        fault_case{"first_fault_in_document_order",
                   "rtt_resolution = true\nlistener = 1\n[hosts]\n",
                   "invalid type: boolean `true`, expected \"ms\" or \"us\" for key "
                   "`rtt_resolution` at line 1 column 18"},
        fault_case{"listener_fault_before_resolution_fault",
                   "listener = 1\nrtt_resolution = true\n[hosts]\n",
                   "invalid type: integer `1`, expected socket address for key `listener` at line "
                   "1 column 12"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct syntax_case {
    const char* toml;
};

// Only the presence of a position is checked here, not the wording. The cases are a key repeated
// at the top level and inside a host's table, a table header given twice, a string left open at
// the end of its line, and a key without a value.
TEST(ConfigSyntax, DuplicateKeysAndBrokenTomlAreParseFaultsWithAPosition) {
    const syntax_case cases[] = {
        {"listener = \"127.0.0.1:1\"\nlistener = \"127.0.0.1:2\"\n[hosts]\n"},
        {"listener = \"127.0.0.1:1\"\n[hosts.\"::1\"]\nteam = \"a\"\nteam = \"b\"\n"},
        {"listener = \"127.0.0.1:1\"\n[hosts]\n[hosts]\n"},
        {"listener = \"127.0.0.1:1\n[hosts]\n"},
        {"listener = \n"},
    };
    for (const auto& c : cases) {
        std::string message = decode_failure(c.toml);
        // Also fails for a document that decodes, as "decoded" holds neither of the two phrases.
        EXPECT_NE(message.find(" at line "), std::string::npos) << c.toml << " -> " << message;
        EXPECT_NE(message.find(" column "), std::string::npos) << c.toml << " -> " << message;
    }
}

// The interval stays in the host's label map as the string it was written as, next to the free
// labels; decoding does not turn it into a number.
TEST(ConfigDecode, TablesAndInlineTablesGiveTheSameRecord) {
    Config tables = decode_config(R"(listener = "[::]:9898"

[hosts."192.0.2.10"]
interval = "5000"
team = "network"
device = "core-router"

[hosts."2001:db8::1"]
vantage = "lab"
)");
    Config inline_tables = decode_config(R"(listener = "[::]:9898"
[hosts]
"192.0.2.10" = { interval = "5000", team = "network", device = "core-router" }
"2001:db8::1" = { vantage = "lab" }
)");
    for (const Config& c : {tables, inline_tables}) {
        EXPECT_EQ(c.listener, ip::tcp::endpoint(ip::make_address("::"), 9898));
        ASSERT_EQ(c.hosts.size(), 2u);
        // The parentheses around label_map keep the commas inside its braces from being taken as
        // separators of macro arguments.
        EXPECT_EQ(
            c.hosts.at(ip::make_address("192.0.2.10")),
            (label_map{{"interval", "5000"}, {"team", "network"}, {"device", "core-router"}}));
        EXPECT_EQ(c.hosts.at(ip::make_address("2001:db8::1")), (label_map{{"vantage", "lab"}}));
    }
}

TEST(ConfigDecode, RttResolutionIsMillisecondsUnlessMicrosecondsAreAskedFor) {
    struct resolution_case {
        const char* line;
        rtt_resolution expected;
    };
    // An absent setting means milliseconds, and a single-quoted TOML string counts the same as a
    // double-quoted one.
    const resolution_case cases[] = {
        {"", rtt_resolution::milliseconds},
        {"rtt_resolution = \"ms\"\n", rtt_resolution::milliseconds},
        {"rtt_resolution = \"us\"\n", rtt_resolution::microseconds},
        {"rtt_resolution = 'us'\n", rtt_resolution::microseconds},
    };
    for (const auto& c : cases) {
        // The setting has to come first: written after the `[hosts."::1"]` header it would belong
        // to that host's table instead of the top level.
        auto config = decode_config(std::string(c.line) +
                                    "listener = \"127.0.0.1:1\"\n[hosts.\"::1\"]\nteam = \"x\"\n");
        EXPECT_EQ(config.resolution, c.expected) << c.line;
        EXPECT_EQ(config.hosts.size(), 1u) << c.line;
    }
}

// Unknown top-level keys and tables are ignored whatever types they hold, a host may have no
// labels, and a label may be empty.
TEST(ConfigDecode, EdgeFormsThatLoad) {
    Config c = decode_config(R"(listener = "[fe80::1%2]:0"
other = { anything = 1, goes = [true] }
[hosts]
"192.0.2.1" = {}
"::ffff:192.0.2.1" = { team = "" }
[ignored.table]
x = 1
)");
    // The zone after `%` must survive decoding: `%2` gives scope id 2. to_v6() throws if the
    // address is not IPv6.
    EXPECT_EQ(c.listener.address().to_v6().scope_id(), 2u);
    EXPECT_EQ(c.listener.port(), 0);
    ASSERT_EQ(c.hosts.size(), 2u); // an address and its IPv4-mapped form are two hosts
    EXPECT_TRUE(c.hosts.at(ip::make_address("192.0.2.1")).empty());
    EXPECT_EQ(c.hosts.at(ip::make_address("::ffff:192.0.2.1")).at("team"), "");

    // A `[hosts]` table with nothing in it is accepted; leaving the table out is the fault that
    // the `only_listener` case covers.
    Config empty = decode_config("listener = \"127.0.0.1:9898\"\n[hosts]\n");
    EXPECT_TRUE(empty.hosts.empty());
}

// Both spellings parse to the same address, so they share one map key. Both orders are needed:
// visited in sorted order, "2001:DB8::1" comes before "2001:db8:0::1" (capitals sort first), which
// would give the right answer for the first document by luck and "first" for the second.
TEST(ConfigDecode, TwoSpellingsOfOneAddressKeepTheTableWrittenLast) {
    // One host under two spellings, in either order.
    const char* documents[] = {R"(listener = "127.0.0.1:1"
[hosts."2001:DB8::1"]
team = "first"
[hosts."2001:db8:0::1"]
team = "second"
)",
                               R"(listener = "127.0.0.1:1"
[hosts."2001:db8:0::1"]
team = "first"
[hosts."2001:DB8::1"]
team = "second"
)"};
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        Config c = decode_config(document);
        // Fatal on purpose: begin() below must not be dereferenced on an empty map.
        ASSERT_EQ(c.hosts.size(), 1u);
        EXPECT_EQ(c.hosts.begin()->second.at("team"), "second");
    }
}

// The messages from the outermost to the root cause, copied because the error is gone once the
// handler ends; {"loaded"} when nothing was thrown.
std::vector<std::string> load_failure(const std::string& path) {
    try {
        load_config(path);
    } catch (const error& e) {
        return {e.chain().begin(), e.chain().end()};
    }
    return {"loaded"};
}

// The first message is the same for each failure; the second tells reading from parsing, and the
// last is the root cause. Text that is not UTF-8 counts as a failure to read, even with the bad
// bytes inside a TOML comment.
TEST(ConfigLoad, FailureChains) {
    test::temp_file bad_utf8("listener = \"127.0.0.1:1\"\n# \xff\xfe\n[hosts]\n");
    test::temp_file bad_toml("listener = 1\n[hosts]\n");
    test::temp_file good("listener = \"127.0.0.1:1\"\n[hosts]\n");
    // The directory of a file that exists, used both as the parent of a missing file and as a path
    // that is itself no regular file.
    std::string directory = good.path().substr(0, good.path().rfind('/'));

    EXPECT_EQ(load_failure(directory + "/missing.toml"),
              (std::vector<std::string>{"Couldn't read config file!", "Couldn't read config file",
                                        "No such file or directory (os error 2)"}));
    EXPECT_EQ(load_failure(directory),
              (std::vector<std::string>{"Couldn't read config file!", "Couldn't read config file",
                                        "Is a directory (os error 21)"}));
    EXPECT_EQ(load_failure(bad_utf8.path()),
              (std::vector<std::string>{"Couldn't read config file!", "Couldn't read config file",
                                        "stream did not contain valid UTF-8"}));
    // The root cause is the decoder's own message, position included, in the same form as in the
    // table of faults.
    EXPECT_EQ(load_failure(bad_toml.path()),
              (std::vector<std::string>{"Couldn't read config file!", "Couldn't parse config file",
                                        "invalid type: integer `1`, expected socket address for "
                                        "key `listener` at line 1 column 12"}));
    EXPECT_NO_THROW(load_config(good.path()));
}

TEST(ConfigLoad, UnreadableFileWhenNotRoot) {
    // Permission bits do not stop root, so the load would succeed and the expectation below would
    // fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    test::temp_file secret("listener = \"127.0.0.1:1\"\n[hosts]\n");
    ::chmod(secret.path().c_str(), 0);
    // Only the root cause matters here. Mode 0 denies the owner as well, so the test's own user
    // gets the error.
    EXPECT_EQ(load_failure(secret.path()).back(), "Permission denied (os error 13)");
}

} // namespace
} // namespace telvanor::config
