/*
 * Produces random 32-bit numbers without a system call for each one. A request takes the next word
 * of a buffered block, and when the block is used up the cipher makes another from key, nonce and
 * counter. The operating system supplies key and nonce on first use and again after
 * `blocks_per_key` blocks. Each thread has its own state, so no lock is needed.
 */
#include "echo/random_source.hpp"

#include "error/error.hpp"

#include <cerrno>
#include <cstddef>
#include <sys/random.h>

namespace telvanor::echo {

namespace {

constexpr std::uint32_t rotate_left(std::uint32_t v, int n) {
    return (v << n) | (v >> (32 - n));
}

void quarter_round(std::array<std::uint32_t, 16>& s, int a, int b, int c, int d) {
    s[a] += s[b];
    s[d] = rotate_left(s[d] ^ s[a], 16);
    s[c] += s[d];
    s[b] = rotate_left(s[b] ^ s[c], 12);
    s[a] += s[b];
    s[d] = rotate_left(s[d] ^ s[a], 8);
    s[c] += s[d];
    s[b] = rotate_left(s[b] ^ s[c], 7);
}

void fill_from_os(void* into, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(into);
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from where it got to.
    while (size > 0) {
        ssize_t n = ::getrandom(bytes, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw os_error(errno);
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

constexpr std::uint32_t blocks_per_key = 1u << 20;

class generator {
public:
    std::uint32_t next() {
        if (used_ == block_.size())
            refill();
        std::uint32_t value = block_[used_];
        // A word is wiped once handed out, so the block keeps only output not yet given.
        block_[used_++] = 0;
        return value;
    }

private:
    void refill() {
        // The counter changes only after both fills succeed, so if one throws, the next call seeds
        // again from the beginning.
        if (counter_ == 0 || counter_ == blocks_per_key) {
            fill_from_os(key_.data(), sizeof key_);
            fill_from_os(nonce_.data(), sizeof nonce_);
            counter_ = 0;
        }
        block_ = chacha20_block(key_, counter_++, nonce_);
        used_ = 0;
    }

    std::array<std::uint32_t, 8> key_{};
    std::array<std::uint32_t, 3> nonce_{};
    std::uint32_t counter_ = 0;
    std::array<std::uint32_t, 16> block_{};
    std::size_t used_ = block_.size();
};

} // namespace

std::array<std::uint32_t, 16> chacha20_block(const std::array<std::uint32_t, 8>& key,
                                             std::uint32_t counter,
                                             const std::array<std::uint32_t, 3>& nonce) {
    std::array<std::uint32_t, 16> initial{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (std::size_t i = 0; i < 8; ++i)
        initial[4 + i] = key[i];
    initial[12] = counter;
    for (std::size_t i = 0; i < 3; ++i)
        initial[13 + i] = nonce[i];
    auto s = initial;
    // Each pass does four columns, then four diagonals: ten passes make 20 rounds.
    for (int round = 0; round < 10; ++round) {
        quarter_round(s, 0, 4, 8, 12);
        quarter_round(s, 1, 5, 9, 13);
        quarter_round(s, 2, 6, 10, 14);
        quarter_round(s, 3, 7, 11, 15);
        quarter_round(s, 0, 5, 10, 15);
        quarter_round(s, 1, 6, 11, 12);
        quarter_round(s, 2, 7, 8, 13);
        quarter_round(s, 3, 4, 9, 14);
    }
    // Without adding the input back, the rounds could be run backwards from the output to the key.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] += initial[i];
    return s;
}

std::uint32_t random_u32() {
    thread_local generator g;
    return g.next();
}

} // namespace telvanor::echo
