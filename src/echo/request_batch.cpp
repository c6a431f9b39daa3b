#include "echo/request_batch.hpp"

#include "echo/socket_setup.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <utility>

namespace telvanor::echo {

std::optional<queued_request> make_queued_request(std::span<const std::uint8_t> datagram,
                                                  const boost::asio::ip::address& destination,
                                                  std::shared_ptr<waiting_echo> echo) {
    if (datagram.size() > largest_queued_request)
        return std::nullopt;
    auto to = to_socket_address(destination);
    queued_request request{};
    std::memcpy(&request.to, &to.storage, std::min<std::size_t>(to.length, sizeof request.to));
    request.to_length = to.length;
    std::memcpy(request.datagram.data(), datagram.data(), datagram.size());
    request.size = datagram.size();
    request.echo = std::move(echo);
    return request;
}

bool request_queue::add(queued_request request) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(request));
    return queued_.size() >= requests_per_write;
}

// The queue keeps a batch's room, so that queueing seldom allocates.
void request_queue::take(std::vector<queued_request>& batch) {
    std::lock_guard lock(mutex_);
    batch.swap(queued_);
    if (queued_.capacity() < requests_per_write)
        queued_.reserve(requests_per_write);
}

batch_write write_requests(int fd, std::span<queued_request> batch) {
    std::array<iovec, requests_per_write> pieces;
    std::array<mmsghdr, requests_per_write> messages{};
    const std::size_t count = std::min(batch.size(), requests_per_write);
    for (std::size_t i = 0; i < count; ++i) {
        pieces[i] = {batch[i].datagram.data(), batch[i].size};
        auto& header = messages[i].msg_hdr;
        header.msg_name = &batch[i].to;
        header.msg_namelen = batch[i].to_length;
        header.msg_iov = &pieces[i];
        header.msg_iovlen = 1;
    }
    batch_write done;
    done.started = std::chrono::steady_clock::now();
    while (done.sent < count) {
        int n = ::sendmmsg(fd, messages.data() + done.sent,
                           static_cast<unsigned>(count - done.sent), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done.sent += static_cast<std::size_t>(n);
    }
    done.written = std::chrono::steady_clock::now();
    return done;
}

} // namespace telvanor::echo
