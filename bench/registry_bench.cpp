/*
 * Measures what producing a metrics text body costs, split into gathering the registry, encoding
 * the snapshot and filling memory. Each body benchmark takes its series count from the benchmark
 * argument and does its setup before the timed loop. The memcpy runs copy a body that was encoded
 * beforehand, so their times can be set against the gather-and-encode runs at equal arguments. A
 * separate benchmark times single observations on one histogram that its threads share.
 */
#include "metrics/scrape_body.hpp"
#include "ping_registry.hpp"
#include "registry/registry.hpp"
#include "registry/text_encoder.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace telvanor::registry;
using telvanor::bench::cached_registry;
using telvanor::bench::ping_bounds;

std::string encoded_body(int series) {
    std::string body;
    encode_text(cached_registry(series).gather(), body);
    return body;
}

// Takes one body as the size of every round, so the rounds must yield bodies of equal length. The
// inverted rate gives seconds per line: 1000 lines over 10 rounds in 1 s is 10000 lines/s, shown
// as 0.0001 s.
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
        // The bound is computed from this snapshot, so gathering has to come first; the
        // reservation is part of the timed work.
        telvanor::metrics::reserve_large(body, encoded_text_bound(families));
        encode_text(families, body);
        benchmark::DoNotOptimize(body.data());
        // Keeps the first non-empty body for the report; later ones are freed inside the timed
        // loop.
        if (last.empty()) {
            last = std::move(body);
        }
    }
    report(state, last);
}
BENCHMARK(BM_GatherEncode)->Arg(1000)->Arg(10000)->Arg(65536)->Unit(benchmark::kMillisecond);

// The same into a buffer kept from the previous round (a scrape never does this): the work
// of gathering and encoding without the page faults of a fresh buffer.
void BM_GatherEncodeWarmBuffer(benchmark::State& state) {
    registry& r = cached_registry(static_cast<int>(state.range(0)));
    std::string body;
    for (auto _ : state) {
        // Clearing keeps the string's capacity, so only the early rounds pay for growth.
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
        // The snapshot's destruction falls within the round and is timed too.
        benchmark::DoNotOptimize(families.data());
    }
}
BENCHMARK(BM_Gather)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The yardstick: copying a finished body of the same size into a fresh buffer.
void BM_MemcpyBody(benchmark::State& state) {
    const std::string body = encoded_body(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Plain new[] leaves the chars uninitialised; std::make_unique would zero them first and
        // touch the pages before the copy.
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
    // Filling with zeros writes the whole buffer before timing starts.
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

void BM_Observe(benchmark::State& state) {
    histogram& series = shared_series();
    const double values[] = {0, 12, 45, 3, 180, 5000, 1, 27};
    // Each thread starts at its own offset: thread 1 begins with 12. The mask 7 wraps the index
    // because the table holds eight values.
    std::size_t i = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        series.observe(values[i++ & 7]);
    }
}
BENCHMARK(BM_Observe)->Threads(1)->Threads(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
