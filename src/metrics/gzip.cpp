#include "metrics/gzip.hpp"

#include "error/error.hpp"

#include <libdeflate.h>
#include <memory>

namespace telvanor::metrics {

namespace {

constexpr int fastest_level = 1;

struct free_compressor {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

} // namespace

std::string gzip_compress(std::string_view plain) {
    // A compressor holds some hundreds of KiB of tables; one per thread is kept.
    thread_local std::unique_ptr<libdeflate_compressor, free_compressor> compressor(
        libdeflate_alloc_compressor(fastest_level));
    if (!compressor)
        throw error("Couldn't allocate a gzip compressor");
    // Room for the worst case, which is never reached by a scrape: the pages past what is
    // written are never touched, so they take no memory.
    const std::size_t room = libdeflate_gzip_compress_bound(compressor.get(), plain.size());
    std::unique_ptr<char[]> out(new char[room]);
    const std::size_t size =
        libdeflate_gzip_compress(compressor.get(), plain.data(), plain.size(), out.get(), room);
    if (size == 0)
        throw error("Couldn't gzip a body");
    return std::string(out.get(), size);
}

} // namespace telvanor::metrics
