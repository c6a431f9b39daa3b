/*
 * Hands out 16-bit numbers in order, from 0 unless given another first one.
 */
#pragma once

#include <cstdint>
#include <optional>

namespace telvanor::echo {

// The sequence numbers of one echo chain: 0, 1, 2, ..., 65535, 0, ...
class sequence_counter {
public:
    sequence_counter() = default;
    explicit sequence_counter(std::uint16_t next) : next_(next) {}

    std::uint16_t take() {
        std::uint16_t current = next_.value_or(0);
        // After 65535 the sum is the int 65536, which the cast wraps to 0.
        next_ = static_cast<std::uint16_t>(current + 1);
        return current;
    }

private:
    std::optional<std::uint16_t> next_;
};

} // namespace telvanor::echo
