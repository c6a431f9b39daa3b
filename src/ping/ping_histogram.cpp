/*
 * Converts round trips to histogram samples and owns the family they go into. The first
 * PING_HISTOGRAM call registers it through a function-local static, whose initialisation other
 * threads wait for.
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
    // A negative duration becomes 0 instead of wrapping to a huge unsigned value.
    auto nanos = static_cast<std::uint64_t>(round_trip.count() < 0 ? 0 : round_trip.count());
    // Seconds and remainder are converted apart: 1234567890 ns gives 1000 + 234 = 1234.
    return nanos / 1'000'000'000 * 1000 + nanos % 1'000'000'000 / 1'000'000;
}

namespace {

registry::histogram_family& register_ping_histogram() {
    try {
        return registry::default_registry().register_histogram(
            "ping_rtt_milliseconds", "The ping round trip time in milliseconds",
            std::vector<double>(rtt_bucket_bounds.begin(), rtt_bucket_bounds.end()),
            std::vector<std::string>(rtt_label_names.begin(), rtt_label_names.end()),
            rtt_native_layout);
    } catch (...) {
        runtime::fatal(render(current_error()));
    }
}

} // namespace

registry::histogram_family& PING_HISTOGRAM() {
    static registry::histogram_family& family = register_ping_histogram();
    return family;
}

} // namespace telvanor::ping
