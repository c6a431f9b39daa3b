#pragma once

#include <chrono>
#include <optional>

namespace telvanor::echo {

// The monotonic and the real-time clock, read together: within microseconds of each other.
struct clock_pair {
    std::chrono::steady_clock::time_point steady{};
    std::chrono::system_clock::time_point realtime{};
};

clock_pair read_clocks() noexcept;

// How a reply was taken in: the clocks as the read that took it returned, and the kernel's
// stamp of its arrival, which is on the real-time clock, if the kernel gave one.
struct receipt {
    clock_pair read;
    std::optional<std::chrono::system_clock::time_point> stamped{};
};

// The instant the reply arrived, on the monotonic clock, for an echo whose request was written
// at `start`. The stamp is carried over by its age at the read, so only a step of the real-time
// clock between the arrival and the read can make it wrong, and such a step is caught when it
// shows: a stamp after the read (the clock went back) or before the request was written (it
// went forward, or the stamp is not this reply's). Then, and without a stamp, the instant is
// the read's own reading: late by however long the reply waited, but never before the truth,
// where clamping to `start` would record a round trip of nothing.
std::chrono::steady_clock::time_point receive_instant(const receipt& taken,
                                                      std::chrono::steady_clock::time_point start);

} // namespace telvanor::echo
