#pragma once

#include "echo/echo_tag.hpp"
#include "echo/icmp_packet.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

namespace telvanor::echo {

class outstanding_echoes;

// The reading of one raw socket: passes that read datagrams until a read would block, made by
// the socket's readiness reader and, right after each write, by the writer itself.
//
// Why writers read too. When many hosts' ticks fall together, the workers run a long queue of
// sends before the runtime next looks at readiness, so replies would wait in the socket behind
// the whole burst: their receive instants would come late and the socket's buffer could fill.
// A loopback reply, and any reply that came in meanwhile, is in the socket when a write returns,
// so a pass after every write takes the replies in while they are fresh.
//
// Why passes may overlap. Each read takes a whole datagram, so two threads reading one socket
// at once never share or lose one. Handing the reading to whichever thread is already at it
// would make every reader wait for that thread, and a thread the system stops for a while in
// the middle of a pass would then hold up every reply.
//
// A pass tells the answered echoes only after its reading, so waking their tasks delays no
// other datagram's receive instant.
class socket_drain {
public:
    using clock = std::chrono::steady_clock;

    static constexpr std::size_t read_buffer_size = 2048;

    socket_drain(int fd, ip_family family, outstanding_echoes& outstanding);
    socket_drain(const socket_drain&) = delete;
    socket_drain& operator=(const socket_drain&) = delete;

    // Reads until a read would block and completes the echoes answered. Any thread.
    void drain();
    // No pass reads any more: the client is gone, or a read failed.
    void close() { open_.store(false); }
    bool is_open() const { return open_.load(); }

private:
    struct answer {
        echo_tag tag;
        clock::time_point received;
    };

    void read_until_empty(std::vector<answer>& found);
    void keep_if_reply(std::span<const std::uint8_t> datagram, clock::time_point received,
                       std::vector<answer>& found) const;

    int fd_;
    ip_family family_;
    outstanding_echoes& outstanding_;
    std::atomic<bool> open_{true};
};

} // namespace telvanor::echo
