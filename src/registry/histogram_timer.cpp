/*
 * A non-null series pointer marks a timer that is still running: stop() clears it after observing,
 * so the stop() in the destructor then does nothing.
 */
#include "registry/histogram_timer.hpp"

#include "registry/histogram.hpp"

#include <utility>

namespace telvanor::registry {

histogram_timer::histogram_timer(histogram& series) noexcept
    : series_(&series), start_(std::chrono::steady_clock::now()) {}

// The source loses its series, so its destructor cannot observe the same span again.
histogram_timer::histogram_timer(histogram_timer&& other) noexcept
    : series_(std::exchange(other.series_, nullptr)), start_(other.start_) {}

histogram_timer::~histogram_timer() {
    stop();
}

void histogram_timer::stop() noexcept {
    if (series_ == nullptr) {
        return;
    }
    series_->observe(to_seconds(std::chrono::steady_clock::now() - start_));
    series_ = nullptr;
}

double to_seconds(std::chrono::nanoseconds elapsed) noexcept {
    // 2,500,000,000 ns gives 2 + 500,000,000 / 1e9 = 2.5.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = elapsed - whole;
    return static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
}

} // namespace telvanor::registry
