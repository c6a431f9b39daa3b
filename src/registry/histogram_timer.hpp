#pragma once

#include <chrono>

namespace telvanor::registry {

class histogram;

// Measures one span of time on the monotonic clock and observes it, in seconds (whole
// seconds plus nanoseconds / 1e9), in its series: at stop(), or at destruction if it was
// never stopped. Observes at most once.
class histogram_timer {
public:
    explicit histogram_timer(histogram& series) noexcept;
    histogram_timer(histogram_timer&& other) noexcept;
    histogram_timer& operator=(histogram_timer&&) = delete;
    histogram_timer(const histogram_timer&) = delete;
    histogram_timer& operator=(const histogram_timer&) = delete;
    ~histogram_timer();

    void stop() noexcept;

private:
    histogram* series_;
    std::chrono::steady_clock::time_point start_;
};

// Whole seconds plus the nanoseconds within the second divided by 1e9.
double to_seconds(std::chrono::nanoseconds elapsed) noexcept;

} // namespace telvanor::registry
