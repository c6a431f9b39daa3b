/*
 * Builds a host to ping on the same machine: a network namespace joined to the outside by a veth
 * pair, with a thread inside it that runs the responder. The constructor returns only once that
 * thread reports that it is ready, and tear_down() undoes the setup both after a failed
 * construction and on destruction. The mutex guards the behaviour and the recorded requests, which
 * tests set and read from outside.
 */
#include "support/fake_host.hpp"

#include "support/process.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace telvanor::test {

namespace {

std::string ip_tool() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (std::filesystem::exists(path))
            return path;
    throw std::runtime_error("the ip tool is not installed");
}

// Throws with the whole command line and the tool's error output, so a failed setup step can be
// recognised from the message alone.
void run_ip(std::vector<std::string> args) {
    args.insert(args.begin(), ip_tool());
    std::string shown;
    for (const auto& a : args)
        shown += a + " ";
    child_process ip(args);
    auto status = ip.wait_for(std::chrono::seconds(30));
    if (status != 0)
        throw std::runtime_error(shown + "failed: " + ip.err());
}

std::atomic<unsigned> instances{0};

// Moves only the calling thread, for the rest of its life. That is why callers run it on a thread
// of its own and never on the test's.
bool enter_namespace(const std::string& name) {
    int ns = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0)
        return false;
    bool entered = ::setns(ns, CLONE_NEWNET) == 0;
    ::close(ns);
    return entered;
}

} // namespace

fake_host::fake_host() {
    unsigned pid = static_cast<unsigned>(::getpid());
    // One digit keeps link names within Linux's 15 characters: 3 + 7 for the longest pid + 1 + 1 =
    // 12. The eleventh host takes the first one's names again.
    unsigned n = instances++ % 10;
    namespace_ = "telvanor-echo-" + std::to_string(pid) + "-" + std::to_string(n);
    outer_link_ = "tle" + std::to_string(pid) + "o" + std::to_string(n);
    inner_link_ = "tle" + std::to_string(pid) + "i" + std::to_string(n);
    // One /30 of 10.0.0.0/8 and one /64 of fd00::/8 per test process.
    std::uint32_t base = (10u << 24) | ((pid & 0x3fffff) << 2);
    auto v4 = [&](std::uint32_t host) {
        return boost::asio::ip::make_address_v4(base + host).to_string();
    };
    char v6_prefix[40];
    std::snprintf(v6_prefix, sizeof v6_prefix, "fd74:6c76:%x:%x::", pid >> 16, pid & 0xffff);
    ipv4_ = boost::asio::ip::make_address(v4(2));
    ipv6_ = boost::asio::ip::make_address(std::string(v6_prefix) + "2");
    near_ipv4_ = boost::asio::ip::make_address(v4(1));
    near_ipv6_ = boost::asio::ip::make_address(std::string(v6_prefix) + "1");
    try {
        run_ip({"netns", "add", namespace_});
        run_ip({"link", "add", "name", outer_link_, "type", "veth", "peer", "name", inner_link_,
                "netns", namespace_});
        run_ip({"addr", "add", v4(1) + "/30", "dev", outer_link_});
        // nodad skips duplicate address detection, during which the address could not be bound
        // yet.
        run_ip({"-6", "addr", "add", std::string(v6_prefix) + "1/64", "dev", outer_link_, "nodad"});
        run_ip({"link", "set", outer_link_, "up"});
        run_ip({"-n", namespace_, "addr", "add", v4(2) + "/30", "dev", inner_link_});
        run_ip({"-n", namespace_, "-6", "addr", "add", std::string(v6_prefix) + "2/64", "dev",
                inner_link_, "nodad"});
        run_ip({"-n", namespace_, "link", "set", inner_link_, "up"});
        run_ip({"-n", namespace_, "link", "set", "lo", "up"});
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
        // An empty string means ready, any other text is the failure. The thread has to set it on
        // every path, or the constructor waits for ever.
        std::promise<std::string> ready;
        auto started = ready.get_future();
        responder_ = std::thread([this, &ready] {
            if (!enter_namespace(namespace_)) {
                ready.set_value(std::string("cannot enter the namespace: ") + std::strerror(errno));
                return;
            }
            respond_in_namespace(ready);
        });
        std::string failure = started.get();
        if (!failure.empty())
            throw std::runtime_error(failure);
    } catch (...) {
        // The destructor does not run when a constructor throws, and destroying a joinable thread
        // would end the process.
        tear_down();
        throw;
    }
}

fake_host::~fake_host() {
    tear_down();
}

// Must cope with a half-built host, so it checks for the thread and the descriptor first. The
// descriptor is closed only after the join, as the thread may still be using it.
void fake_host::tear_down() noexcept {
    if (responder_.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop_fd_, &one, sizeof one);
        responder_.join();
    }
    if (stop_fd_ >= 0)
        ::close(stop_fd_);
    stop_fd_ = -1;
    // Deleting the outer end removes the pair at once; the namespace's own removal is lazy.
    try {
        run_ip({"link", "del", outer_link_});
    } catch (...) {
    }
    // Tried separately, so a link that was never created does not keep the namespace from being
    // removed.
    try {
        run_ip({"netns", "del", namespace_});
    } catch (...) {
    }
}

// Blocks until the task has ended. An exception leaving a thread's function would end the process,
// so it is carried over and rethrown to the caller.
void fake_host::run_inside(const std::function<void()>& task) const {
    std::exception_ptr failure;
    std::thread inside([&] {
        try {
            if (!enter_namespace(namespace_))
                throw std::runtime_error("cannot enter the namespace");
            task();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    inside.join();
    if (failure)
        std::rethrow_exception(failure);
}

void fake_host::behave(responder_behaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = behaviour;
}

std::vector<received_request> fake_host::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The count is the total recorded so far, not the number of new arrivals, so it returns at once if
// enough are there. False means the limit passed first.
bool fake_host::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

} // namespace telvanor::test
