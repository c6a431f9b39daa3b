#include "metrics/gzip.hpp"
#include "support/gunzip.hpp"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace telvanor::metrics {
namespace {

std::string random_bytes(std::size_t size) {
    std::mt19937 bits(7);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(bits());
    return out;
}

std::string repeated_lines(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += "ping_rtt_milliseconds_bucket{host=\"127.0.0." + std::to_string(i % 250) +
               "\",le=\"0.5\"} " + std::to_string(i) + "\n";
    return out;
}

// One after another on the same thread, which reuses its compressor: each comes back whole.
// Random bytes do not shrink, so their output outgrows the room first set aside for it.
TEST(Gzip, EveryBodyDecompressesToItself) {
    const std::vector<std::pair<const char*, std::string>> bodies = {
        {"empty", ""},
        {"one byte", "x"},
        {"random, 3 MB", random_bytes(3 << 20)},
        {"scrape lines, 6 MB", repeated_lines(100'000)},
        {"random, 100 bytes", random_bytes(100)},
    };
    for (const auto& [name, plain] : bodies) {
        const std::string packed = gzip_compress(plain);
        ASSERT_GE(packed.size(), 18u) << name; // a gzip header and trailer at least
        EXPECT_EQ(packed.substr(0, 2), "\x1f\x8b") << name;
        EXPECT_EQ(test::gunzip(packed), plain) << name;
    }
}

} // namespace
} // namespace telvanor::metrics
