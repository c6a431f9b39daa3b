#include "echo/socket_drain.hpp"

#include "echo/outstanding_echoes.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/socket.h>

namespace telvanor::echo {

socket_drain::socket_drain(int fd, ip_family family, outstanding_echoes& outstanding)
    : fd_(fd), family_(family), outstanding_(outstanding) {}

void socket_drain::drain() {
    if (!is_open())
        return;
    // Kept per thread so that a pass allocates nothing; completing an echo never starts a pass,
    // so a thread is never in two passes at once.
    thread_local std::vector<answer> found;
    read_until_empty(found);
    for (const auto& a : found)
        outstanding_.answer(a.tag, a.received);
    found.clear();
}

// Each datagram's receive instant is read as soon as it is taken in.
void socket_drain::read_until_empty(std::vector<answer>& found) {
    std::array<std::uint8_t, read_buffer_size> buffer;
    for (;;) {
        buffer.fill(0);
        ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                close();
            return;
        }
        keep_if_reply(std::span(buffer.data(), static_cast<std::size_t>(n)), clock::now(), found);
    }
}

void socket_drain::keep_if_reply(std::span<const std::uint8_t> datagram, clock::time_point received,
                                 std::vector<answer>& found) const {
    auto message = find_icmp_message(family_, datagram);
    if (!message)
        return;
    auto data = echo_reply_data(family_, *message);
    if (!data || data->size() != echo_tag_size)
        return;
    answer a{{}, received};
    std::copy(data->begin(), data->end(), a.tag.begin());
    found.push_back(a);
}

} // namespace telvanor::echo
