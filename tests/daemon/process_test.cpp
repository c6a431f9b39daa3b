/*
 * Runs the daemon with various command lines and configs and checks how the process behaves as a
 * whole: exit status, standard output and standard error. Tests of start-up failures wait for the
 * exit before they read the output, while tests of a serving daemon first poll its metrics port
 * until it accepts connections. The last test gives the child a standard output that cannot be
 * written to, passing the descriptor to a hook through a global variable.
 */
#include "support/process.hpp"
#include "support/root.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace telvanor::main {
namespace {

using namespace std::chrono_literals;
using test::child_process;
using test::port_accepts;
using test::temp_file;

// The program's own path goes first, as argv expects: {"-v", "c.toml"} becomes {path, "-v",
// "c.toml"}. The list is taken by value, so the caller's copy stays as it was.
std::vector<std::string> daemon_args(std::vector<std::string> args) {
    args.insert(args.begin(), test::daemon_path());
    return args;
}

std::string config_with(unsigned short port, const std::string& hosts = "[hosts]\n") {
    return "listener = \"127.0.0.1:" + std::to_string(port) + "\"\n" + hosts;
}

TEST(Process, MissingConfigFileWritesFiveLinesAndExitsOne) {
    temp_file somewhere("");
    // The temporary file exists only to supply a path; with the suffix added, the name belongs to
    // no file.
    std::string missing = somewhere.path() + ".absent";
    for (auto verbosity : {std::vector<std::string>{}, std::vector<std::string>{"-vv"}}) {
        auto args = verbosity;
        args.push_back(missing);
        child_process daemon(daemon_args(args));
        ASSERT_EQ(daemon.wait_for(20s), 1);
        EXPECT_EQ(daemon.err(), "Error: Couldn't read config file!\n"
                                "\n"
                                "Caused by:\n"
                                "    0: Couldn't read config file\n"
                                "    1: No such file or directory (os error 2)\n");
        if (verbosity.empty()) {
            EXPECT_EQ(daemon.out(), "");
        } else {
            // The line appears although the config cannot be read, so logging must be set up
            // before the file is opened. The error itself stays on standard error at either
            // verbosity.
            EXPECT_TRUE(std::regex_match(
                daemon.out(),
                std::regex(
                    R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]\[INFO\] logging set up properly\n)")))
                << daemon.out();
        }
    }
}

// An empty prefix means that the stream must be empty, not that its text is free. The test checks
// this separately, since every string starts with the empty string.
struct early_exit_case {
    std::vector<std::string> args;
    int status;
    std::string out_starts_with;
    std::string err_starts_with;
};

TEST(Process, HelpVersionAndUsageErrors) {
    // The second case names a file that need not exist: `-V` must succeed without reading a
    // config.
    const early_exit_case cases[] = {
        {{"--version"}, 0, "telvanor 0.5.0\n", ""},
        {{"-V", "no-such.toml"}, 0, "telvanor 0.5.0\n", ""},
        {{"--help"}, 0, "telvanor 0.5.0\n", ""},
        {{}, 1, "", "error: The following required arguments were not provided:"},
        {{"-q", "c.toml"}, 1, "", "error: Found argument '-q'"},
        {{"a.toml", "b.toml"}, 1, "", "error: Found argument 'b.toml'"},
    };
    for (const auto& c : cases) {
        child_process daemon(daemon_args(c.args));
        ASSERT_EQ(daemon.wait_for(20s), c.status);
        EXPECT_TRUE(daemon.out().starts_with(c.out_starts_with)) << daemon.out();
        EXPECT_TRUE(daemon.err().starts_with(c.err_starts_with)) << daemon.err();
        if (c.out_starts_with.empty()) {
            EXPECT_EQ(daemon.out(), "");
        }
        if (c.err_starts_with.empty()) {
            EXPECT_EQ(daemon.err(), "");
        }
        if (c.status == 1) {
            EXPECT_NE(daemon.err().find("--help"), std::string::npos);
        }
    }
}

TEST(Process, ParseErrorsEndStartUpWithStatusOne) {
    temp_file config("listener = 9898\n[hosts]\n");
    child_process daemon(daemon_args({config.path()}));
    ASSERT_EQ(daemon.wait_for(20s), 1);
    // Columns count from 1: `listener` fills 1 to 8, the equals sign stands at 10 and the integer
    // starts at 12.
    EXPECT_EQ(daemon.err(), "Error: Couldn't read config file!\n\nCaused by:\n"
                            "    0: Couldn't parse config file\n"
                            "    1: invalid type: integer `9898`, expected socket address for key "
                            "`listener` at line 1 column 12\n");
}

// Verbosity selects what reaches standard output; an empty host table serves the endpoint.
TEST(Process, EmptyHostTableKeepsServingAndWarnsOnce) {
    auto quiet_port = test::free_tcp_port();
    temp_file quiet_config(config_with(quiet_port));
    child_process quiet(daemon_args({quiet_config.path()}));
    auto warned_port = test::free_tcp_port();
    temp_file warned_config(config_with(warned_port));
    child_process warned(daemon_args({"-v", warned_config.path()}));
    // Each port gets up to 2000 tries 10 ms apart, about 20 s plus the time of the tries, and the
    // loop ends early once it accepts.
    for (auto port : {quiet_port, warned_port})
        for (int i = 0; i < 2000 && !port_accepts(port); ++i)
            std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(port_accepts(quiet_port));
    EXPECT_TRUE(port_accepts(warned_port));
    // An open port does not prove that the warning has already arrived, so wait for it before
    // comparing the whole output below.
    ASSERT_TRUE(warned.wait_for_output("no hosts are configured", 20s)) << warned.out();
    EXPECT_FALSE(quiet.wait_for(200ms).has_value()) << "the daemon ended: " << quiet.err();
    EXPECT_FALSE(warned.wait_for(0ms).has_value()) << "the daemon ended: " << warned.err();
    EXPECT_EQ(quiet.out(), "");
    EXPECT_EQ(quiet.err(), "");
    // The class of 19 characters covers the timestamp: 10 for the date, a space and 8 for the
    // time. As the pattern must match the whole output and allows one newline, a second warning
    // would fail it.
    EXPECT_TRUE(std::regex_match(
        warned.out(), std::regex(R"(\[[-0-9: ]{19}\]\[WARN\] no hosts are configured[^\n]*\n)")))
        << warned.out();
}

TEST(Process, ASignalEndsTheProcessAtOnceWithoutAMessage) {
    auto port = test::free_tcp_port();
    temp_file config(config_with(port));
    child_process daemon(daemon_args({config.path()}));
    for (int i = 0; i < 2000 && !port_accepts(port); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(port_accepts(port));
    // The expected status is 128 plus the signal number, which gives 130 for SIGINT.
    EXPECT_EQ(daemon.stop(SIGINT), 128 + SIGINT);
    EXPECT_EQ(daemon.out(), "");
    EXPECT_EQ(daemon.err(), "");
}

// The dispatcher reports a line it cannot write on standard error and goes on.
int closed_pipe_write_end = -1;
// Runs in the child before exec and takes no arguments, so the descriptor comes from the global.
// The copy made by dup2 does not inherit close-on-exec and stays open in the daemon, while the
// original descriptor closes there.
void use_closed_pipe_as_stdout() {
    ::dup2(closed_pipe_write_end, STDOUT_FILENO);
}

TEST(Process, ALogLineThatCannotBeWrittenIsReportedOnStandardError) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]); // nobody reads: every write fails with EPIPE
    // Must be set before the child is created, because the hook reads it then.
    closed_pipe_write_end = fds[1];
    temp_file somewhere("");
    child_process daemon(daemon_args({"-vv", somewhere.path() + ".absent"}),
                         use_closed_pipe_as_stdout);
    ::close(fds[1]);
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process.
    // Status 1 shows that the daemon outlives the failed write and goes on to the config error.
    ASSERT_EQ(daemon.wait_for(20s), 1);
    const std::string& err = daemon.err();
    EXPECT_TRUE(err.starts_with("Error performing logging.\n\tattempted to log: ["));
    EXPECT_NE(err.find("[INFO] logging set up properly\n\trecord: "), std::string::npos) << err;
    // No newline separates the logging error from the config error, so the expected text runs
    // straight from one into the other.
    EXPECT_NE(
        err.find("\n\tlogging error: Broken pipe (os error 32)Error: Couldn't read config file!"),
        std::string::npos)
        << err;
}

} // namespace
} // namespace telvanor::main
