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

// 16 bits from the same source.
std::uint16_t draw_identifier();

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
