// The reply rule of the echo client: what a raw socket read -> the tag of the echo it answers.
// The first input byte picks the socket's family (even: IPv4, odd: IPv6); the rest is the read,
// cut to the reader's buffer. Besides crashes, it checks what an accepted read must look like,
// derived from the wire format rather than from the rule's code.

#include "echo/echo_socket.hpp"
#include "echo/icmp_packet.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using telvanor::echo::echo_socket;
using telvanor::echo::echo_tag_size;
using telvanor::echo::ip_family;

constexpr std::size_t echo_header = 8;

// Where the ICMP message begins in an accepted read: after a version-4 header of protocol 1
// for IPv4, at once for IPv6.
std::size_t message_offset(ip_family family, std::span<const std::uint8_t> read) {
    if (family == ip_family::v6)
        return 0;
    if (read.size() < 20 || read[0] >> 4 != 4 || read[9] != 1)
        std::abort();
    return static_cast<std::size_t>(read[0] & 0x0f) * 4;
}

} // namespace

int fuzz_icmp_reply(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    ip_family family = data[0] % 2 == 0 ? ip_family::v4 : ip_family::v6;
    std::span<const std::uint8_t> read(data + 1, std::min(size - 1, echo_socket::read_buffer_size));
    auto tag = telvanor::echo::reply_tag(family, read);
    if (!tag)
        return 0;
    std::size_t at = message_offset(family, read);
    if (read.size() != at + echo_header + echo_tag_size)
        std::abort();
    std::uint8_t reply_type = family == ip_family::v4 ? 0 : 129;
    if (read[at] != reply_type || read[at + 1] != 0)
        std::abort();
    if (!std::equal(tag->begin(), tag->end(),
                    read.begin() + static_cast<std::ptrdiff_t>(at + echo_header)))
        std::abort();
    return 0;
}

#ifdef TELVANOR_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_icmp_reply(data, size);
}
#endif
