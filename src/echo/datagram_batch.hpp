#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/socket.h>
#include <sys/uio.h>

namespace telvanor::echo {

// The buffers of one batched read (recvmmsg): `count` datagrams of up to `size` bytes, each with
// room for `control` bytes of control messages. Small enough to live on the reading thread's
// stack, so that a read allocates nothing.
template <std::size_t count, std::size_t size, std::size_t control> struct datagram_batch {
    std::array<std::array<std::uint8_t, size>, count> buffers;
    std::array<iovec, count> pieces;
    std::array<mmsghdr, count> messages{};
    alignas(cmsghdr) std::array<std::array<std::uint8_t, control>, count> controls;

    datagram_batch() {
        for (std::size_t i = 0; i < count; ++i) {
            pieces[i] = {buffers[i].data(), buffers[i].size()};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = controls[i].data();
        }
    }
    datagram_batch(const datagram_batch&) = delete; // the headers point into the batch
    datagram_batch& operator=(const datagram_batch&) = delete;

    // Reads up to `count` datagrams; the kernel shortens each control length to what it filled
    // in, so each read starts from the full room again.
    int read(int fd, int flags) {
        for (auto& m : messages)
            m.msg_hdr.msg_controllen = control;
        return ::recvmmsg(fd, messages.data(), count, flags, nullptr);
    }

    std::span<const std::uint8_t> datagram(std::size_t i) const {
        return std::span(buffers[i].data(), std::min<std::size_t>(messages[i].msg_len, size));
    }
    const msghdr& header(std::size_t i) const { return messages[i].msg_hdr; }
};

} // namespace telvanor::echo
