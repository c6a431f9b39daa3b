#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace telvanor::exposition {

// The protobuf wire format's primitives, in two kinds with the same operations: wire_writer
// writes fields into room sized beforehand, wire_size adds up what the same calls would
// write. A message is written by one function template over either kind, run once to size it
// and once to write it, so that sizes and bytes cannot disagree.

enum wire_type : unsigned { varint = 0, fixed64 = 1, length_delimited = 2 };

// Seven bits a byte: (9 * bits + 64) / 64 is ceil(bits / 7) for 1 to 64 bits, without a
// division.
constexpr std::size_t varint_size(std::uint64_t v) noexcept {
    const auto bits = static_cast<std::size_t>(64 - std::countl_zero(v | 1));
    return (9 * bits + 64) / 64;
}

constexpr std::uint64_t zigzag(std::int64_t v) noexcept {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

// Field numbers below 16 take one byte with their wire type; every field written here has one.
constexpr std::size_t tag_size = 1;
constexpr std::size_t double_size = 8;

// A field that holds `n` bytes of a string or message: its tag, its length and the bytes.
constexpr std::size_t nested_size(std::size_t n) noexcept {
    return tag_size + varint_size(n) + n;
}

struct wire_writer {
    char* p;

    void byte(unsigned b) noexcept { *p++ = static_cast<char>(b); }
    void var(std::uint64_t v) noexcept {
        while (v >= 0x80) {
            byte(static_cast<unsigned>(v) | 0x80);
            v >>= 7;
        }
        byte(static_cast<unsigned>(v));
    }
    void tag(unsigned number, wire_type type) noexcept { byte(number << 3 | type); }
    void bytes(std::string_view s) noexcept {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    void varint_field(unsigned number, std::uint64_t v) noexcept {
        tag(number, wire_type::varint);
        var(v);
    }
    void double_field(unsigned number, double v) noexcept {
        tag(number, wire_type::fixed64);
        // The wire takes the IEEE 754 bits little-endian, as the machine holds them here.
        static_assert(std::endian::native == std::endian::little);
        std::memcpy(p, &v, double_size);
        p += double_size;
    }
    void nested_head(unsigned number, std::size_t size) noexcept {
        tag(number, wire_type::length_delimited);
        var(size);
    }
    void string_field(unsigned number, std::string_view s) noexcept {
        nested_head(number, s.size());
        bytes(s);
    }
    // A message whose size is known beforehand: its head, then `body(*this)` writes it.
    template <class Body> void message(unsigned number, std::size_t size, Body&& body) {
        nested_head(number, size);
        body(*this);
    }
    // A message whose size wire_size measured into `size` when it sized the same call.
    template <class Body> void measured_message(unsigned number, std::size_t& size, Body&& body) {
        message(number, size, body);
    }
    // `size` bytes that `write(p)` writes from p on, returning their end.
    template <class Size, class Write> void piece(Size&&, Write&& write) { p = write(p); }
};

struct wire_size {
    std::size_t size = 0;

    void var(std::uint64_t v) noexcept { size += varint_size(v); }
    void bytes(std::string_view s) noexcept { size += s.size(); }
    void varint_field(unsigned, std::uint64_t v) noexcept { size += tag_size + varint_size(v); }
    void double_field(unsigned, double) noexcept { size += tag_size + double_size; }
    void nested_head(unsigned, std::size_t n) noexcept { size += tag_size + varint_size(n); }
    void string_field(unsigned, std::string_view s) noexcept { size += nested_size(s.size()); }
    template <class Body> void message(unsigned, std::size_t n, Body&&) noexcept {
        size += nested_size(n);
    }
    template <class Body> void measured_message(unsigned, std::size_t& n, Body&& body) {
        wire_size inner;
        body(inner);
        n = inner.size;
        size += nested_size(n);
    }
    template <class Size, class Write> void piece(Size&& measure, Write&&) { size += measure(); }
};

} // namespace telvanor::exposition
