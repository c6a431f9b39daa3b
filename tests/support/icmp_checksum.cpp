/*
 * Computes the checksum in separate steps: a plain sum of words, a fold to 16 bits, and the
 * complement.
 */
#include "support/icmp_checksum.hpp"

namespace telvanor::test {

std::uint32_t word_sum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += std::uint32_t(data[i] << 8 | data[i + 1]);
    if (size % 2)
        sum += std::uint32_t(data[size - 1] << 8);
    return sum;
}

std::uint16_t folded(std::uint32_t sum) {
    // A fold can carry again, hence the loop: 0x2fffe gives 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return std::uint16_t(sum);
}

std::uint16_t checksum_of(const std::uint8_t* data, std::size_t size) {
    return std::uint16_t(~folded(word_sum(data, size)));
}

} // namespace telvanor::test
