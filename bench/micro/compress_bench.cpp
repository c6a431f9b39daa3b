// gzip of a scrape body at the speed-first level of each library: zlib (deflate level 1,
// gzip wrapper), libdeflate (level 1) and ISA-L (level 1, through the daemon's own
// gzip_compress). Bytes per second are of the plain body; the
// "ratio" counter is compressed / plain. Run on a shared machine: compare medians of
// repetitions, not single figures.

#include "exposition/text_encoder.hpp"
#include "metrics/gzip.hpp"
#include "ping_registry.hpp"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <memory>
#include <string>
#include <zlib.h>

namespace {

using telvanor::bench::cached_registry;

const std::string& plain_body(int series) {
    static std::map<int, std::string> bodies;
    auto& body = bodies[series];
    if (body.empty())
        telvanor::exposition::encode_text(cached_registry(series).gather(), body);
    return body;
}

void report(benchmark::State& state, std::size_t plain, std::size_t compressed) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain));
    state.counters["plain_bytes"] = static_cast<double>(plain);
    state.counters["gzip_bytes"] = static_cast<double>(compressed);
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(plain);
}

void BM_Zlib(benchmark::State& state) {
    const std::string& plain = plain_body(static_cast<int>(state.range(0)));
    const int level = static_cast<int>(state.range(1));
    std::size_t compressed = 0;
    for (auto _ : state) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        // Room for the worst case, left untouched (and so unmapped) where nothing is written.
        const std::size_t room = deflateBound(&z, plain.size());
        std::unique_ptr<char[]> out(new char[room]);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = reinterpret_cast<Bytef*>(out.get());
        z.avail_out = static_cast<uInt>(room);
        deflate(&z, Z_FINISH);
        compressed = z.total_out;
        deflateEnd(&z);
        benchmark::DoNotOptimize(out.get());
    }
    report(state, plain.size(), compressed);
}
BENCHMARK(BM_Zlib)->Args({10000, 1})->Args({10000, 6})->Unit(benchmark::kMillisecond);

void BM_Libdeflate(benchmark::State& state) {
    const std::string& plain = plain_body(static_cast<int>(state.range(0)));
    const int level = static_cast<int>(state.range(1));
    std::size_t compressed = 0;
    for (auto _ : state) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        const std::size_t room = libdeflate_gzip_compress_bound(c, plain.size());
        std::unique_ptr<char[]> out(new char[room]);
        compressed = libdeflate_gzip_compress(c, plain.data(), plain.size(), out.get(), room);
        libdeflate_free_compressor(c);
        benchmark::DoNotOptimize(out.get());
    }
    report(state, plain.size(), compressed);
}
BENCHMARK(BM_Libdeflate)->Args({10000, 1})->Args({10000, 6})->Unit(benchmark::kMillisecond);

void BM_Isal(benchmark::State& state) {
    const std::string& plain = plain_body(static_cast<int>(state.range(0)));
    std::size_t compressed = 0;
    for (auto _ : state) {
        const std::string out = telvanor::metrics::gzip_compress(plain);
        compressed = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, plain.size(), compressed);
}
BENCHMARK(BM_Isal)->Arg(10000)->Unit(benchmark::kMillisecond);

// The yardstick: encoding the same body.
void BM_Encode(benchmark::State& state) {
    auto& r = cached_registry(static_cast<int>(state.range(0)));
    std::size_t size = 0;
    for (auto _ : state) {
        std::string body;
        telvanor::exposition::encode_text(r.gather(), body);
        size = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    report(state, size, size);
}
BENCHMARK(BM_Encode)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
