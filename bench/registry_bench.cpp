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

const std::vector<double> ping_bounds = {0.125, 0.25, 0.5, 1,   1.5, 2,    2.5,  5,   7.5, 10,
                                         15,    20,   25,  30,  35,  40,   45,   50,  55,  60,
                                         65,    70,   75,  80,  90,  100,  125,  150, 175, 200,
                                         250,   300,  400, 500, 750, 1000, 2000, 4000};

// A registry shaped like a busy scrape: the ping histogram with `series` hosts, seven labels
// each, with a few observations spread over the buckets, and the endpoint's own metrics.
std::unique_ptr<registry> ping_registry(int series) {
    auto r = std::make_unique<registry>();
    auto& family = r->register_histogram(
        "ping_rtt_milliseconds", "The ping round trip time in milliseconds", ping_bounds,
        {"target", "device", "interface", "expected", "team", "priority", "vantage"});
    const char* teams[] = {"netops", "platform", "storage", "edge"};
    const char* priorities[] = {"notice", "critical", "warning"};
    const char* vantages[] = {"fra1", "ams2", "iad1"};
    for (int i = 0; i < series; ++i) {
        const std::string target = fmt::format("10.{}.{}.{}", i / 65536, i / 256 % 256, i % 256);
        const std::string device = fmt::format("rack{:02}-sw{}", i / 40 % 100, i % 40);
        const std::string interface = fmt::format("xe-0/0/{}", i % 48);
        const std::string_view values[] = {target,         device,
                                           interface,      i % 17 ? "up" : "down",
                                           teams[i % 4],   priorities[i % 3],
                                           vantages[i % 3]};
        histogram& h = family.with_labels(values);
        for (int k = 0; k < 5; ++k) {
            h.observe(static_cast<double>((i * 7 + k * 13) % 300));
        }
        if (i % 9 == 0) {
            h.observe(5000);
        }
    }
    r->register_counter("http_requests_total", "Total number of HTTP requests made.",
                        {{"handler", "all"}})
        .inc(42);
    r->register_gauge("http_response_size_bytes", "The HTTP response sizes in bytes.",
                      {{"handler", "all"}})
        .set(123456);
    return r;
}

registry& cached_registry(int series) {
    static std::map<int, std::unique_ptr<registry>> cache;
    auto& r = cache[series];
    if (!r) {
        r = ping_registry(series);
    }
    return *r;
}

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
        std::string body;
        encode_text(families, body);
        benchmark::DoNotOptimize(body.data());
        if (last.empty()) {
            last = std::move(body);
        }
    }
    report(state, last);
}
BENCHMARK(BM_GatherEncode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_MemcpyBody)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_MemcpyBodyWarm)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

histogram& shared_series() {
    static histogram series(ping_bounds);
    return series;
}

void BM_Observe(benchmark::State& state) {
    histogram& series = shared_series();
    const double values[] = {0, 12, 45, 3, 180, 5000, 1, 27};
    std::size_t i = static_cast<std::size_t>(state.thread_index());
    for (auto _ : state) {
        series.observe(values[i++ & 7]);
    }
}
BENCHMARK(BM_Observe)->Threads(1)->Threads(2)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
