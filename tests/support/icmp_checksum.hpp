#pragma once

#include <cstddef>
#include <cstdint>

namespace telvanor::test {

// The internet checksum, written apart from the daemon's so that tests and the fake host
// check the daemon's against something independent.

// The sum of `size` bytes read as big-endian 16-bit words (an odd last byte padded with
// zero), not yet folded: sums of several parts (an ICMPv6 pseudo-header) add up first.
std::uint32_t word_sum(const std::uint8_t* data, std::size_t size);

// `sum` folded into 16 bits, end-around carries included.
std::uint16_t folded(std::uint32_t sum);

// What the checksum field of these bytes holds: the complement of their folded sum.
std::uint16_t checksum_of(const std::uint8_t* data, std::size_t size);

} // namespace telvanor::test
