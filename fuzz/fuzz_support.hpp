#pragma once

// What every fuzz target shares: a check that stops the run loudly (an abort is what
// libFuzzer and the replay test both see as a fault) and a reader that turns the input's
// bytes into the choices a target makes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                      \
    ((condition) ? void() : ::telvanor::fuzz::check_failed(#condition, __FILE__, __LINE__))

namespace telvanor::fuzz {

[[noreturn]] inline void check_failed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

// Takes choices from the front of the input; once it is used up every choice is zero.
class byte_reader {
public:
    byte_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const noexcept { return size_ == 0; }

    std::uint8_t byte() noexcept {
        if (size_ == 0)
            return 0;
        --size_;
        return *data_++;
    }

    template <class T> T value() noexcept {
        unsigned char raw[sizeof(T)] = {};
        std::size_t n = std::min(size_, sizeof(T));
        std::memcpy(raw, data_, n);
        data_ += n;
        size_ -= n;
        T v;
        std::memcpy(&v, raw, sizeof(T));
        return v;
    }

    // A whole number in [0, bound]; bound must be below 256.
    std::size_t below(std::size_t bound) noexcept { return byte() % (bound + 1); }

    // Up to `most` bytes, the length taken from the input first.
    std::string_view bytes(std::size_t most) noexcept {
        std::size_t n = std::min<std::size_t>({value<std::uint16_t>(), most, size_});
        std::string_view out(reinterpret_cast<const char*>(data_), n);
        data_ += n;
        size_ -= n;
        return out;
    }

    std::string_view rest() noexcept {
        std::string_view out(reinterpret_cast<const char*>(data_), size_);
        data_ += size_;
        size_ = 0;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace telvanor::fuzz
