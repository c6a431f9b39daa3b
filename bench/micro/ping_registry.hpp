/*
 * Fills a registry with synthetic ping series and keeps one per size and bucket layout until the
 * process ends. Labels and observations derive from the series index alone, so equal arguments
 * give equal contents on every run. Benchmarks that only read take the cached registry and pay for
 * building it once; one that measures the series' own memory builds a fresh one.
 */
#pragma once

// The registry a busy scrape sees, shared by the benchmarks.

#include "ping/ping_histogram.hpp"
#include "ping/rtt_labels.hpp"
#include "registry/registry.hpp"

#include <fmt/format.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telvanor::bench {

using telvanor::registry::histogram;

inline const std::vector<double> ping_bounds(ping::rtt_bucket_bounds.begin(),
                                             ping::rtt_bucket_bounds.end());

// A registry shaped like a busy scrape: the ping histogram with `series` hosts, seven labels
// each, with a few observations spread over the buckets, and the endpoint's own metrics.
// With `native`, the ping histogram keeps exponential buckets too.
inline std::unique_ptr<registry::registry> ping_registry(int series, bool native = false) {
    auto r = std::make_unique<registry::registry>();
    auto& family = r->register_histogram(
        "ping_rtt_milliseconds", "The ping round trip time in milliseconds", ping_bounds,
        std::vector<std::string>(ping::rtt_label_names.begin(), ping::rtt_label_names.end()),
        native ? std::optional(ping::rtt_native_layout) : std::nullopt);
    const char* teams[] = {"netops", "platform", "storage", "edge"};
    const char* priorities[] = {"notice", "critical", "warning"};
    const char* vantages[] = {"fra1", "ams2", "iad1"};
    for (int i = 0; i < series; ++i) {
        // The index spread over three octets keeps targets distinct, so each pass makes a new
        // series: 300 gives 10.0.1.44. Device names repeat after 4000.
        const std::string target = fmt::format("10.{}.{}.{}", i / 65536, i / 256 % 256, i % 256);
        const std::string device = fmt::format("rack{:02}-sw{}", i / 40 % 100, i % 40);
        const std::string interface = fmt::format("xe-0/0/{}", i % 48);
        // Values carry no names, so their order has to follow rtt_label_names. The views borrow
        // the strings above, which live until the pass ends.
        const std::string_view values[] = {target,         device,
                                           interface,      i % 17 ? "up" : "down",
                                           teams[i % 4],   priorities[i % 3],
                                           vantages[i % 3]};
        histogram& h = family.with_labels(values);
        for (int k = 0; k < 5; ++k) {
            // Steps of 13 that wrap at 300: series 40 observes 280, 293, 6, 19 and 32.
            h.observe(static_cast<double>((i * 7 + k * 13) % 300));
        }
        // Every ninth series gets a sixth observation, far above the others' 0 to 299.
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

inline registry::registry& cached_registry(int series, bool native = false) {
    static std::map<std::pair<int, bool>, std::unique_ptr<registry::registry>> cache;
    auto& r = cache[{series, native}];
    // A new key starts as a null pointer, so the registry is built on first request only. Later
    // callers share that same object, including anything recorded into it.
    if (!r) {
        r = ping_registry(series, native);
    }
    return *r;
}

} // namespace telvanor::bench
