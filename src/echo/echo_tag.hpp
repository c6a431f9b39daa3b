#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace telvanor::echo {

// 24 random bytes that identify one echo: the request carries them as its data and only a reply
// carrying exactly them answers it.
inline constexpr std::size_t echo_tag_size = 24;
using echo_tag = std::array<std::uint8_t, echo_tag_size>;

// 24 bytes from the operating system's random source (getrandom), read in batches per thread.
// Throws telvanor::error if the operating system has no randomness to give.
echo_tag draw_echo_tag();

// A part of the echo identifiers: those whose low bits, under the mask `count` - 1, say
// `index` (`count` is a power of two, at most 2^15, and `index` below it). Clients that split the
// identifiers between them each have the kernel queue them their own replies only.
struct identifier_share {
    std::uint16_t index = 0;
    std::uint16_t count = 1;

    std::uint16_t mask() const noexcept { return static_cast<std::uint16_t>(count - 1); }
    friend bool operator==(const identifier_share&, const identifier_share&) = default;
};

// 16 bits from the same source, in `share`: the random bits above its mask, its index below.
std::uint16_t draw_identifier(identifier_share share = {});

// Tags are uniformly random and chosen by us, so their first bytes make a fair hash.
struct echo_tag_hash {
    std::size_t operator()(const echo_tag& tag) const noexcept {
        std::size_t h;
        std::memcpy(&h, tag.data(), sizeof h);
        return h;
    }
};

// The sequence numbers of one echo chain: 0, 1, 2, ..., 65535, 0, ...
class sequence_counter {
public:
    sequence_counter() = default;
    explicit sequence_counter(std::uint16_t next) : next_(next) {}

    std::uint16_t take() {
        std::uint16_t current = next_.value_or(0);
        next_ = static_cast<std::uint16_t>(current + 1);
        return current;
    }

private:
    std::optional<std::uint16_t> next_;
};

} // namespace telvanor::echo
