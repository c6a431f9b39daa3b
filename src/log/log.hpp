#pragma once

#include <atomic>
#include <cstdint>
#include <fmt/format.h>
#include <string_view>

namespace telvanor::log {

// From least to most verbose; `off` is the state before a dispatcher is installed.
enum class level : std::uint8_t { off = 0, error, warn, info, debug, trace };

// The process-wide maximum level. Records more verbose than it are dropped before any
// formatting: one relaxed load and one comparison.
inline std::atomic<level> max_level{level::off};

inline bool enabled(level l) noexcept {
    return l <= max_level.load(std::memory_order_relaxed);
}

// Hands a record that passed the filter to the installed dispatcher.
void dispatch(level l, std::string_view target, std::string_view message);

template <typename... Args>
void emit(level l, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(l))
        return;
    dispatch(l, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(level::error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(level::warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(level::info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(level::debug, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    emit(level::trace, target, f, std::forward<Args>(args)...);
}

} // namespace telvanor::log
