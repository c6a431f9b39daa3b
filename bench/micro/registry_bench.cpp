#include "allocation_count.hpp"
#include "exposition/format.hpp"
#include "exposition/text_encoder.hpp"
#include "metrics/scrape_body.hpp"
#include "ping_registry.hpp"
#include "protobuf_snapshot.hpp"
#include "registry/registry.hpp"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace telvanor::registry;
using namespace telvanor::exposition;
using telvanor::bench::cached_registry;
using telvanor::bench::encode_protobuf;
using telvanor::bench::encoded_protobuf_size;
using telvanor::bench::ping_bounds;

std::string encoded_body(int series) {
    std::string body;
    encode_text(cached_registry(series).gather(), body);
    return body;
}

void report(benchmark::State& state, const std::string& body) {
    const auto lines = std::count(body.begin(), body.end(), '\n');
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["body_bytes"] = static_cast<double>(body.size());
    state.counters["per_line"] = benchmark::Counter(static_cast<double>(lines),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_GatherEncode(benchmark::State& state) {
    registry& r = cached_registry(static_cast<int>(state.range(0)));
    std::string last;
    for (auto _ : state) {
        const snapshot families = r.gather();
        // Sized as a scrape sizes it.
        std::string body;
        telvanor::metrics::reserve_large(body, encoded_text_bound(families));
        encode_text(families, body);
        benchmark::DoNotOptimize(body.data());
        if (last.empty()) {
            last = std::move(body);
        }
    }
    report(state, last);
}
BENCHMARK(BM_GatherEncode)->Arg(1000)->Arg(10000)->Arg(65536)->Unit(benchmark::kMillisecond);

// One scrape in each exposition, of the registry without and with exponential buckets in the
// ping histogram, as a scrape makes it: gathering and encoding into the buffer kept from the
// last scrape, with the allocations per scrape (count and bytes).
void gather_encode(benchmark::State& state, bool native, format f) {
    registry& r = cached_registry(static_cast<int>(state.range(0)), native);
    std::size_t body_bytes = 0;
    std::uint64_t counted = 0, bytes = 0;
    for (auto _ : state) {
        const std::uint64_t before = telvanor::bench::allocations.load(),
                            bytes_before = telvanor::bench::allocated_bytes.load();
        std::string body = telvanor::metrics::take_body_buffer();
        encode(f, telvanor::exposition::histogram_layouts::both, r, body,
               telvanor::metrics::reserve_large);
        benchmark::DoNotOptimize(body.data());
        counted += telvanor::bench::allocations.load() - before;
        bytes += telvanor::bench::allocated_bytes.load() - bytes_before;
        body_bytes = body.size();
        telvanor::metrics::give_back_body(std::move(body));
    }
    const auto per_scrape = [&](std::uint64_t n) {
        return static_cast<double>(n) / static_cast<double>(state.iterations());
    };
    state.counters["allocs"] = per_scrape(counted);
    state.counters["alloc_MB"] = per_scrape(bytes) / 1e6;
    state.counters["body_bytes"] = static_cast<double>(body_bytes);
}

void BM_GatherEncodeText(benchmark::State& state) {
    gather_encode(state, state.range(1) != 0, format::text);
}
BENCHMARK(BM_GatherEncodeText)->Args({65536, 0})->Args({65536, 1})->Unit(benchmark::kMillisecond);

void BM_GatherEncodeProtobuf(benchmark::State& state) {
    gather_encode(state, state.range(1) != 0, format::protobuf);
}
BENCHMARK(BM_GatherEncodeProtobuf)
    ->Args({1000, 1})
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Unit(benchmark::kMillisecond);

// Encoding alone, from one snapshot gathered beforehand, of the registry with exponential
// buckets.
void BM_EncodeProtobuf(benchmark::State& state) {
    const snapshot families = cached_registry(static_cast<int>(state.range(0)), true).gather();
    const std::size_t size = encoded_protobuf_size(families);
    for (auto _ : state) {
        std::string body;
        telvanor::metrics::reserve_large(body, size);
        encode_protobuf(families, body);
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(BM_EncodeProtobuf)->Arg(1000)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_EncodeText(benchmark::State& state) {
    const snapshot families = cached_registry(static_cast<int>(state.range(0)), true).gather();
    for (auto _ : state) {
        std::string body;
        telvanor::metrics::reserve_large(body, encoded_text_bound(families));
        encode_text(families, body);
        benchmark::DoNotOptimize(body.data());
    }
}
BENCHMARK(BM_EncodeText)->Arg(65536)->Unit(benchmark::kMillisecond);

// The same into a buffer kept from the previous round (a scrape never does this): the work
// of gathering and encoding without the page faults of a fresh buffer.
void BM_GatherEncodeWarmBuffer(benchmark::State& state) {
    registry& r = cached_registry(static_cast<int>(state.range(0)));
    std::string body;
    for (auto _ : state) {
        body.clear();
        encode_text(r.gather(), body);
        benchmark::DoNotOptimize(body.data());
    }
    report(state, body);
}
BENCHMARK(BM_GatherEncodeWarmBuffer)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_Gather(benchmark::State& state) {
    registry& r = cached_registry(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const snapshot families = r.gather();
        benchmark::DoNotOptimize(families.data());
    }
}
BENCHMARK(BM_Gather)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The yardstick: copying a finished body of the same size into a fresh buffer.
void BM_MemcpyBody(benchmark::State& state) {
    const std::string body = encoded_body(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<char[]> copy(new char[body.size()]);
        std::memcpy(copy.get(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.get());
        benchmark::ClobberMemory();
    }
    report(state, body);
}
BENCHMARK(BM_MemcpyBody)->Arg(1000)->Arg(10000)->Arg(65536)->Unit(benchmark::kMillisecond);

// The same copy into a buffer that is already mapped: the pure memory bandwidth.
void BM_MemcpyBodyWarm(benchmark::State& state) {
    const std::string body = encoded_body(static_cast<int>(state.range(0)));
    std::string copy(body.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), body.data(), body.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    report(state, body);
}
BENCHMARK(BM_MemcpyBodyWarm)->Arg(1000)->Arg(10000)->Arg(65536)->Unit(benchmark::kMillisecond);

histogram& shared_series() {
    static histogram series(ping_bounds);
    return series;
}

histogram& shared_native_series() {
    static histogram series(ping_bounds, telvanor::ping::rtt_native_layout);
    return series;
}

void observe_loop(benchmark::State& state, histogram& series) {
    const double values[] = {0, 12, 45, 3, 180, 5000, 1, 27};
    std::size_t i = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        series.observe(values[i++ & 7]);
    }
}

void BM_Observe(benchmark::State& state) {
    observe_loop(state, shared_series());
}
BENCHMARK(BM_Observe)->Threads(1)->Threads(2)->UseRealTime();

// The same values recorded into both layouts.
void BM_ObserveNative(benchmark::State& state) {
    observe_loop(state, shared_native_series());
}
BENCHMARK(BM_ObserveNative)->Threads(1)->Threads(2)->UseRealTime();

} // namespace

// The heap a family's series take, their labels included, once each has been observed and
// collected (its totals made): bytes per series, classic buckets only or both layouts.
void BM_SeriesMemory(benchmark::State& state) {
    const bool native = state.range(1) != 0;
    const int series = static_cast<int>(state.range(0));
    double bytes = 0;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks;
        auto r = telvanor::bench::ping_registry(series, native);
        benchmark::DoNotOptimize(r->gather()); // freed at once; what stays is the series
        bytes = static_cast<double>(mallinfo2().uordblks - before);
    }
    state.counters["heap_bytes_per_series"] = bytes / series;
}
BENCHMARK(BM_SeriesMemory)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
