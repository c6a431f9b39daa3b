#include "metrics/gzip.hpp"

#include "error/error.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <isa-l/igzip_lib.h>
#include <memory>
#include <vector>

namespace telvanor::metrics {

namespace {

// The fastest level that looks for repeats; level 0 only codes literals and shrinks a scrape
// body half as much for the same time.
constexpr std::uint32_t fastest_level = 1;
// The compressor's counts of input and of output room are 32 bits: each call gets at most this.
constexpr std::size_t largest_step = std::size_t{1} << 30;

// A compressor's state and its level's tables: too large to make per body, so one per thread
// is kept.
struct compressor {
    isal_zstream stream;
    std::vector<std::uint8_t> level_tables = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
};

compressor& this_threads_compressor() {
    thread_local auto kept = std::make_unique<compressor>();
    isal_deflate_init(&kept->stream);
    kept->stream.level = fastest_level;
    kept->stream.level_buf = kept->level_tables.data();
    kept->stream.level_buf_size = static_cast<std::uint32_t>(kept->level_tables.size());
    kept->stream.gzip_flag = IGZIP_GZIP;
    kept->stream.flush = NO_FLUSH;
    return *kept;
}

} // namespace

std::string gzip_compress(std::string_view plain) {
    isal_zstream& stream = this_threads_compressor().stream;
    // A scrape body shrinks many times over; the room grows if it must. Pages past what is
    // written are never touched, so they take no memory.
    std::size_t room = plain.size() / 8 + 4096;
    auto out = std::make_unique_for_overwrite<char[]>(room);
    std::size_t written = 0;
    std::size_t read = 0;
    do {
        if (stream.avail_in == 0) {
            const std::size_t step = std::min(plain.size() - read, largest_step);
            stream.next_in =
                reinterpret_cast<std::uint8_t*>(const_cast<char*>(plain.data() + read));
            stream.avail_in = static_cast<std::uint32_t>(step);
            read += step;
            stream.end_of_stream = read == plain.size() ? 1 : 0;
        }
        if (written == room) {
            auto larger = std::make_unique_for_overwrite<char[]>(room * 2);
            std::memcpy(larger.get(), out.get(), written);
            out = std::move(larger);
            room *= 2;
        }
        const std::size_t free = std::min(room - written, largest_step);
        stream.next_out = reinterpret_cast<std::uint8_t*>(out.get() + written);
        stream.avail_out = static_cast<std::uint32_t>(free);
        if (const int status = isal_deflate(&stream); status != COMP_OK)
            throw error(fmt::format("Couldn't gzip a body (compressor status {})", status));
        written += free - stream.avail_out;
    } while (stream.internal_state.state != ZSTATE_END);
    return std::string(out.get(), written);
}

} // namespace telvanor::metrics
