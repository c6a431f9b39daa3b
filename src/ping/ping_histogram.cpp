/*
 * Turns round trips into recorded values and defines the histogram that takes them. The resolution
 * picks both the rounding and the native layout, so one process must keep to one. The first
 * PING_HISTOGRAM call registers the family in the default registry, and later calls return that
 * same family.
 */
#include "ping/ping_histogram.hpp"

#include "error/error.hpp"
#include "ping/rtt_labels.hpp"
#include "registry/registry.hpp"
#include "runtime/fatal.hpp"

#include <string>
#include <vector>

namespace telvanor::ping {

std::uint64_t whole_milliseconds(std::chrono::nanoseconds round_trip) noexcept {
    auto nanos = static_cast<std::uint64_t>(round_trip.count() < 0 ? 0 : round_trip.count());
    // Negative durations count as 0. 1,234,567,890 ns gives 1 * 1000 + 234 = 1234.
    return nanos / 1'000'000'000 * 1000 + nanos % 1'000'000'000 / 1'000'000;
}

double recorded_milliseconds(std::chrono::nanoseconds round_trip,
                             config::rtt_resolution resolution) noexcept {
    if (resolution == config::rtt_resolution::milliseconds)
        return static_cast<double>(whole_milliseconds(round_trip));
    auto nanos = static_cast<std::uint64_t>(round_trip.count() < 0 ? 0 : round_trip.count());
    // The integer division truncates before the conversion to double: 1,234,567 ns becomes 1234,
    // then 1.234.
    return static_cast<double>(nanos / 1000) / 1000.0;
}

registry::native_layout rtt_native_layout_of(config::rtt_resolution resolution) noexcept {
    return resolution == config::rtt_resolution::milliseconds ? rtt_native_layout
                                                              : rtt_native_layout_microseconds;
}

registry::histogram_family& register_ping_histogram(registry::registry& into,
                                                    config::rtt_resolution resolution) {
    return into.register_histogram(
        "ping_rtt_milliseconds", "The ping round trip time in milliseconds",
        std::vector<double>(rtt_bucket_bounds.begin(), rtt_bucket_bounds.end()),
        std::vector<std::string>(rtt_label_names.begin(), rtt_label_names.end()),
        rtt_native_layout_of(resolution));
}

namespace {

// Keeps the first call's resolution beside the family, for later calls to be checked against.
struct registered_histogram {
    registry::histogram_family& family;
    config::rtt_resolution resolution;
};

registered_histogram register_in_default_registry(config::rtt_resolution resolution) {
    try {
        return {register_ping_histogram(registry::default_registry(), resolution), resolution};
    } catch (...) {
        // An exception leaving a static's initialiser would let the next call try again; here the
        // failure ends the process.
        runtime::fatal(render(current_error()));
    }
}

} // namespace

registry::histogram_family& PING_HISTOGRAM(config::rtt_resolution resolution) {
    // Initialised once, even when first calls race; afterwards the argument has no effect here,
    // hence the comparison below.
    static const registered_histogram registered = register_in_default_registry(resolution);
    if (registered.resolution != resolution)
        runtime::fatal("ping_rtt_milliseconds is recorded at one resolution per process");
    return registered.family;
}

} // namespace telvanor::ping
