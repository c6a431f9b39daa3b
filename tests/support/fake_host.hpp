#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace telvanor::test {

// How the fake host answers each echo request it receives.
enum class reply_style {
    echo,          // a proper echo reply
    silent,        // nothing
    duplicate,     // the proper reply, twice
    extra_bytes,   // the request's data followed by four more bytes
    partial_tag,   // only the first half of the request's data
    other_numbers, // right data, but a different identifier and sequence number
    ipv4_options,  // IPv4: the reply's IP header carries options (IPv6: a proper reply)
    request_type,  // right data, but the type of an echo request (8 / 128)
    nonzero_code,  // right data and reply type, but code 1
};

struct responder_behaviour {
    reply_style style = reply_style::echo;
    std::chrono::microseconds delay{0}; // before each answer is sent
};

// An echo request as the fake host received it: the ICMP message (for IPv4, after the header).
struct received_request {
    bool ipv6 = false;
    std::vector<std::uint8_t> message;
    // From the kernel's stamp of the request's arrival to the write of its first reply: the
    // delay the host applied in fact, lateness included. Empty until a reply is written.
    std::optional<std::chrono::nanoseconds> answered_after;
};

// A host in a network namespace of its own, reached over a veth pair from the test's namespace.
// The namespace's kernel does not answer echo requests; a responder thread of ours, moved into
// the namespace, answers them as told and records every request. The namespace and the veth
// pair are removed on destruction, whatever the test's result. Needs root.
class fake_host {
public:
    fake_host();
    fake_host(const fake_host&) = delete;
    fake_host& operator=(const fake_host&) = delete;
    ~fake_host();

    boost::asio::ip::address ipv4() const { return ipv4_; }
    boost::asio::ip::address ipv6() const { return ipv6_; }
    // The addresses of the pair's end in the test's namespace: where requests come from.
    boost::asio::ip::address near_ipv4() const { return near_ipv4_; }
    boost::asio::ip::address near_ipv6() const { return near_ipv6_; }

    void behave(responder_behaviour behaviour);

    // Runs `task` on a thread inside the host's namespace (sockets opened there stay in it) and
    // returns when it has finished. The namespace's loopback interface is up.
    void run_inside(const std::function<void()>& task) const;

    std::vector<received_request> requests() const;
    // Waits until `count` requests have arrived, or `limit` has passed; true in the first case.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

private:
    struct planned_send;
    // The responder thread, once inside the namespace: reports through `ready` whether it could
    // set up, then answers until `stop_fd_` is signalled.
    void respond_in_namespace(std::promise<std::string>& ready);
    void take_request(bool ipv6, std::vector<std::uint8_t> message,
                      std::chrono::steady_clock::time_point arrived, const sockaddr_storage& peer,
                      socklen_t peer_length, std::vector<planned_send>& plan);
    void tear_down() noexcept;

    std::string namespace_;
    std::string outer_link_;
    std::string inner_link_;
    boost::asio::ip::address ipv4_;
    boost::asio::ip::address ipv6_;
    boost::asio::ip::address near_ipv4_;
    boost::asio::ip::address near_ipv6_;
    int stop_fd_ = -1;
    std::thread responder_;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    responder_behaviour behaviour_;
    std::vector<received_request> requests_;
};

} // namespace telvanor::test
