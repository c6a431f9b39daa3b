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
    return nanos / 1'000'000'000 * 1000 + nanos % 1'000'000'000 / 1'000'000;
}

namespace {

registry::histogram_family& register_ping_histogram() {
    try {
        return registry::default_registry().register_histogram(
            "ping_rtt_milliseconds", "The ping round trip time in milliseconds",
            {0.125, 0.25, 0.5, 1,   1.5, 2,   2.5, 5,   7.5, 10,   15,   20,  25,
             30,    35,   40,  45,  50,  55,  60,  65,  70,  75,   80,   90,  100,
             125,   150,  175, 200, 250, 300, 400, 500, 750, 1000, 2000, 4000},
            std::vector<std::string>(rtt_label_names.begin(), rtt_label_names.end()));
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
