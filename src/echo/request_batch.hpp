#pragma once

#include "echo/outstanding_echoes.hpp"

#include <array>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <span>
#include <sys/socket.h>
#include <vector>

namespace telvanor::echo {

// Requests written together. The echoes whose ticks fall together are sent one after another on
// the pinging thread; their requests can go out in one system call per batch before any of
// their tasks starts. Each request's start instant is still its own, its transmit stamp, so the
// batch saves system calls without putting one request's work into another's round trip.

// Requests written together in one system call, at most.
inline constexpr std::size_t requests_per_write = 64;
inline constexpr std::size_t largest_queued_request = 64;

struct queued_request {
    sockaddr_in6 to; // or a sockaddr_in, for IPv4
    socklen_t to_length;
    std::array<std::uint8_t, largest_queued_request> datagram;
    std::size_t size;
    std::shared_ptr<waiting_echo> echo;
};

// The request, or nothing when the datagram is larger than a queued request holds.
std::optional<queued_request> make_queued_request(std::span<const std::uint8_t> datagram,
                                                  const boost::asio::ip::address& destination,
                                                  std::shared_ptr<waiting_echo> echo);

// The requests queued on one socket and not yet written. Any thread.
class request_queue {
public:
    // True once the queue holds a full batch.
    bool add(queued_request request);
    // Moves every queued request to `batch`, which is empty; requests queued meanwhile, from
    // other threads, form the next batch.
    void take(std::vector<queued_request>& batch);

private:
    std::mutex mutex_;
    std::vector<queued_request> queued_;
};

// What one batched write did: the clock read right before and right after its system call,
// which every request of the batch shares, and how many of the requests, from the first, the
// kernel took.
struct batch_write {
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point written;
    std::size_t sent = 0;
};

// Writes up to requests_per_write requests through `fd` (sendmmsg) until the kernel takes no
// more: its send buffer is full, or it refuses one destination.
batch_write write_requests(int fd, std::span<queued_request> batch);

} // namespace telvanor::echo
