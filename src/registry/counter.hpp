#pragma once

#include <atomic>

namespace telvanor::registry {

// A value that only grows. Updates are atomic and never wait.
class counter {
public:
    counter() = default;
    counter(const counter&) = delete;
    counter& operator=(const counter&) = delete;

    // `by` should not be negative: a counter that shrinks reads as a reset to its scrapers.
    void inc(double by = 1.0) noexcept { value_.fetch_add(by, std::memory_order_relaxed); }
    double value() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<double> value_{0.0};
};

} // namespace telvanor::registry
