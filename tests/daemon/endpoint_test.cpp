#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/promtool.hpp"
#include "support/root.hpp"
#include "support/scrape_sample.hpp"
#include "support/substring_count.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace telvanor::metrics {
namespace {

using namespace std::chrono_literals;
using test::child_process;
using test::count_of;
using test::temp_file;

std::string config_for(const std::string& listener) {
    return "listener = \"" + listener + "\"\n[hosts]\n";
}

std::unique_ptr<child_process> start_daemon(const temp_file& config,
                                            void (*before_exec)() = nullptr) {
    return std::make_unique<child_process>(
        std::vector<std::string>{test::daemon_path(), "-vv", config.path()}, before_exec);
}

// A daemon with no hosts on a loopback port that was free, started with `verbosity`.
class listening_daemon {
public:
    explicit listening_daemon(const std::string& verbosity = "-vv")
        : process_({test::daemon_path(), verbosity, config_.path()}) {}
    // Whether it says that it listens, within a minute.
    bool listens() { return process_.wait_for_output("Listening on", 60s); }
    const std::string& port() const noexcept { return port_; }
    const std::string& base() const noexcept { return base_; }
    child_process& process() noexcept { return process_; }

private:
    std::string port_ = std::to_string(test::free_tcp_port());
    std::string base_ = "http://127.0.0.1:" + port_;
    temp_file config_{config_for("127.0.0.1:" + port_)};
    child_process process_;
};

// Runs a client program to its end: its exit status, or -1 if it never ended.
int run(child_process& client) {
    return client.wait_for(120s).value_or(-1);
}

std::string curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "curl", "-s", "-S", "--max-time", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    child_process client(argv);
    EXPECT_EQ(run(client), 0) << client.err();
    return client.out();
}

void expect_promtool_accepts(const std::string& body) {
    auto verdict = test::promtool_check(body);
    EXPECT_EQ(verdict.status, 0) << verdict.output << "\n" << body;
}

// A listening socket that holds a loopback port for the length of a test.
class held_port {
public:
    held_port() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        auto address = test::loopback_address(0);
        socklen_t size = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(fd_, 1);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    held_port(const held_port&) = delete;
    held_port& operator=(const held_port&) = delete;
    ~held_port() { ::close(fd_); }
    unsigned short port() const noexcept { return port_; }

private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

TEST(Endpoint, APortInUseIsAFatalStopBeforeAnyListeningLine) {
    held_port taken;
    auto address = "127.0.0.1:" + std::to_string(taken.port());
    temp_file config(config_for(address));
    auto daemon = start_daemon(config);
    ASSERT_EQ(daemon->wait_for(60s), 101) << daemon->err();
    EXPECT_NE(daemon->err().find("error binding to " + address +
                                 ": error creating server listener: Address already in use "
                                 "(os error 98)"),
              std::string::npos)
        << daemon->err();
    EXPECT_EQ(daemon->out().find("Listening on"), std::string::npos) << daemon->out();
}

// The diagnostic names where the stop was raised by its path in the source tree, so that it
// reads the same from every build and does not show the build machine's folders.
TEST(Endpoint, TheFatalStopNamesItsSourceRelativeToTheTree) {
    held_port taken;
    temp_file config(config_for("127.0.0.1:" + std::to_string(taken.port())));
    auto daemon = start_daemon(config);
    ASSERT_EQ(daemon->wait_for(60s), 101) << daemon->err();
    EXPECT_TRUE(
        std::regex_search(daemon->err(), std::regex(R"(^thread '[^']+' stopped the program at )"
                                                    R"(src/http/listener\.cpp:\d+:\d+:\n)")))
        << daemon->err();
    EXPECT_EQ(daemon->err().find(TELVANOR_SOURCE_DIR), std::string::npos) << daemon->err();
}

TEST(Endpoint, LogsTheConfiguredAddressNotTheBoundOne) {
    temp_file config(config_for("127.0.0.1:0"));
    auto daemon = start_daemon(config);
    EXPECT_TRUE(daemon->wait_for_output("Listening on 127.0.0.1:0\n", 60s))
        << daemon->out() << daemon->err();
}

TEST(Endpoint, ListensOnIpv6Loopback) {
    auto port = std::to_string(test::free_tcp_port());
    temp_file config(config_for("[::1]:" + port));
    auto daemon = start_daemon(config);
    ASSERT_TRUE(daemon->wait_for_output("Listening on [::1]:" + port + "\n", 60s))
        << daemon->out() << daemon->err();
    EXPECT_EQ(
        curl({"-g", "-o", "/dev/null", "-w", "%{http_code}", "http://[::1]:" + port + "/health"}),
        "200");
}

// One fresh daemon, scraped in a fixed sequence over both protocols.
TEST(Endpoint, ScrapesCountAndSizeThemselvesOverBothProtocols) {
    listening_daemon daemon;
    ASSERT_TRUE(daemon.listens()) << daemon.process().err();
    const auto& base = daemon.base();

    EXPECT_EQ(curl({"-i", base + "/health"}), "HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n");

    auto first = curl({base + "/metrics"});
    expect_promtool_accepts(first);
    EXPECT_EQ(test::sample_value(first, R"(http_requests_total{handler="all"})"), "1") << first;
    EXPECT_EQ(test::sample_value(first, R"(http_request_duration_seconds_count{handler="all"})"),
              "0");
    EXPECT_EQ(test::sample_value(
                  first, R"(http_request_duration_seconds_bucket{handler="all",le="+Inf"})"),
              "0");
    EXPECT_EQ(first.find("http_response_size_bytes"), std::string::npos) << first;

    auto second = curl({"--http2-prior-knowledge", base + "/metrics"});
    expect_promtool_accepts(second);
    EXPECT_EQ(test::sample_value(second, R"(http_requests_total{handler="all"})"), "2") << second;
    EXPECT_EQ(test::sample_value(second, R"(http_request_duration_seconds_count{handler="all"})"),
              "1");
    EXPECT_EQ(test::sample_value(second, R"(http_response_size_bytes{handler="all"})"),
              std::to_string(first.size()));

    auto head = curl({"-I", base + "/metrics"});
    EXPECT_NE(head.find("content-type: text/plain; version=0.0.4\r\n"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
    curl({"--http2-prior-knowledge", "-X", "POST", "-d", "ignored", base + "/metrics"});
    curl({base + "/health"});
    curl({base + "/metrics/"});

    auto fifth = curl({base + "/metrics?from=test"});
    EXPECT_EQ(test::sample_value(fifth, R"(http_requests_total{handler="all"})"), "5") << fifth;
}

// The nice value of each of the process's threads that bears `name`.
std::vector<int> nice_of_threads_named(pid_t pid, const std::string& name) {
    std::vector<int> nice;
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream comm(task.path() / "comm");
        std::string thread_name;
        std::getline(comm, thread_name);
        if (thread_name != name)
            continue;
        std::ifstream stat_file(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
        // The fields after the parenthesised name; the nice value is the 19th field in all.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int number = 3; number <= 19; ++number)
            fields >> field;
        nice.push_back(std::stoi(field));
    }
    return nice;
}

// Scrapes run on threads of their own, started by the first scrape and below the workers'
// priority, so that a large one delays no ping; a health check needs none of them.
TEST(Endpoint, ScrapesRunOnThreadsOfTheirOwnBelowThePingThreads) {
    listening_daemon daemon;
    ASSERT_TRUE(daemon.listens()) << daemon.process().err();
    const auto& base = daemon.base();

    curl({"-o", "/dev/null", base + "/health"});
    EXPECT_TRUE(nice_of_threads_named(daemon.process().pid(), "telvanor-block").empty());

    auto body = curl({base + "/metrics"});
    EXPECT_NE(body.find("http_requests_total"), std::string::npos) << body;
    const auto workers = nice_of_threads_named(daemon.process().pid(), "telvanor-worker");
    const auto scrapers = nice_of_threads_named(daemon.process().pid(), "telvanor-block");
    ASSERT_FALSE(workers.empty());
    ASSERT_EQ(scrapers.size(), workers.size());
    for (int nice : scrapers)
        EXPECT_GT(nice, workers.front());
}

// At trace level the listener's socket and each connection's are traced when they start and
// stop being watched, under a target of their own (which the line layout does not show).
TEST(Endpoint, TracesTheSocketsItWatches) {
    listening_daemon traced("-vvvv");
    ASSERT_TRUE(traced.listens()) << traced.process().err();
    const auto& port = traced.port();
    auto& daemon = traced.process();
    EXPECT_TRUE(daemon.wait_for_output(" on 127.0.0.1:" + port + "\n", 10s)) << daemon.out();
    EXPECT_TRUE(std::regex_search(
        daemon.out(),
        std::regex(R"(\[TRACE\] watching listener socket \d+ on 127\.0\.0\.1:)" + port + "\n")))
        << daemon.out();

    curl({"-o", "/dev/null", "http://127.0.0.1:" + port + "/health"});
    ASSERT_TRUE(daemon.wait_for_output("stopped watching connection socket", 30s)) << daemon.out();
    std::smatch opened;
    const std::string out = daemon.out();
    ASSERT_TRUE(std::regex_search(
        out, opened,
        std::regex(R"(\[TRACE\] watching connection socket (\d+) from 127\.0\.0\.1:(\d+)\n)")))
        << out;
    EXPECT_NE(out.find("] stopped watching connection socket " + opened[1].str() +
                       " from 127.0.0.1:" + opened[2].str() + "\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("stopped watching listener"), std::string::npos) << out;
}

constexpr rlim_t descriptor_limit = 64;

void limit_descriptors() {
    rlimit limit{descriptor_limit, descriptor_limit};
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t open_descriptors(pid_t pid) {
    std::error_code ec;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
         !ec && it != end; it.increment(ec))
        ++count;
    return count;
}

// The daemon with at most descriptor_limit descriptors, started as `command` (a daemon path
// and its arguments) and run until it listens. In a sanitized build UBSan's vptr check
// probes memory through a pipe, so a daemon without descriptors left has it report
// polymorphic calls it has not checked before; the build lets those reports go on (and
// nothing else), and here, only here, the daemon is told not to stop on them.
std::unique_ptr<child_process> start_limited_daemon(std::vector<std::string> command) {
#if defined(__SANITIZE_ADDRESS__)
    command.insert(command.begin(),
                   {"/usr/bin/env", "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=0"});
#endif
    auto daemon = std::make_unique<child_process>(command, limit_descriptors);
    EXPECT_TRUE(daemon->wait_for_output("Listening on", 60s)) << daemon->err();
    return daemon;
}

// Opens more connections to `port` than the daemon has descriptors left (the rest wait in
// the backlog) and waits until it has used every descriptor. Returns the connections.
std::vector<int> exhaust_descriptors(unsigned short port, pid_t daemon) {
    std::vector<int> clients;
    for (rlim_t i = 0; i < descriptor_limit + 20; ++i) {
        int fd = test::connect_to_loopback(port);
        EXPECT_GE(fd, 0) << "connection " << i;
        if (fd >= 0)
            clients.push_back(fd);
    }
    auto until = std::chrono::steady_clock::now() + 60s;
    while (open_descriptors(daemon) < descriptor_limit && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(open_descriptors(daemon), descriptor_limit) << "never ran out";
    return clients;
}

TEST(Endpoint, AcceptingRecoversOnceDescriptorsAreFreeAgain) {
    auto port = test::free_tcp_port();
    auto base = "http://127.0.0.1:" + std::to_string(port);
    temp_file config(config_for("127.0.0.1:" + std::to_string(port)));
    auto daemon = start_limited_daemon({test::daemon_path(), "-vv", config.path()});

    for (int fd : exhaust_descriptors(port, daemon->pid()))
        ::close(fd);
    EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", base + "/health"}), "200");
    EXPECT_FALSE(daemon->wait_for(0ms).has_value()) << daemon->err();
}

// Pinging needs no descriptor beyond its raw sockets: while the endpoint has none left,
// every tick is still answered and recorded, and nothing is logged as an error.
TEST(Endpoint, PingingGoesOnWhileTheEndpointHasNoDescriptorLeft) {
    TELVANOR_REQUIRE_ROOT();
    auto port = test::free_tcp_port();
    auto base = "http://127.0.0.1:" + std::to_string(port);
    temp_file config(config_for("127.0.0.1:" + std::to_string(port)) +
                     "\"127.0.0.1\" = { interval = \"50\" }\n\"::1\" = { interval = \"50\" }\n");
    auto daemon = start_limited_daemon({test::daemon_path(), "-vvvv", config.path()});

    auto clients = exhaust_descriptors(port, daemon->pid());
    const std::string v4 = "Received pong from 127.0.0.1 after",
                      v6 = "Received pong from ::1 after";
    auto v4_before = count_of(daemon->out(), v4), v6_before = count_of(daemon->out(), v6);
    for (int i = 0; i < 600 && (count_of(daemon->out(), v4) < v4_before + 10 ||
                                count_of(daemon->out(), v6) < v6_before + 10);
         ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_GE(open_descriptors(daemon->pid()), descriptor_limit) << "descriptors came back";
    EXPECT_GE(count_of(daemon->out(), v4), v4_before + 10) << daemon->out();
    EXPECT_GE(count_of(daemon->out(), v6), v6_before + 10) << daemon->out();

    for (int fd : clients)
        ::close(fd);
    EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", base + "/health"}), "200");
    EXPECT_EQ(count_of(daemon->out(), "[ERROR]"), 0u) << daemon->out();
    EXPECT_FALSE(daemon->wait_for(0ms).has_value()) << daemon->err();
}

} // namespace
} // namespace telvanor::metrics
