#pragma once

#include <array>
#include <cstdint>

namespace telvanor::echo {

// One ChaCha20 block (RFC 8439): 16 words of key stream for `key`, `counter` and `nonce`.
std::array<std::uint32_t, 16> chacha20_block(const std::array<std::uint32_t, 8>& key,
                                             std::uint32_t counter,
                                             const std::array<std::uint32_t, 3>& nonce);

// The next 32-bit output of this thread's generator: a ChaCha20 key stream whose key is drawn
// from the operating system (getrandom) when the thread first asks, and again after every
// 2^20 blocks. Throws telvanor::error if the operating system has no randomness to give.
std::uint32_t random_u32();

} // namespace telvanor::echo
