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

// The instant the request was sent, on the monotonic clock, for a write that began at `start`
// and whose reply arrived at `received`. `sent` is the kernel's transmit stamp, if one was
// read, with the clocks as it was read. The stamp is carried over as a reply's is, and counts
// only where it can be the request's: after the write began (a stamp a little before it is
// the pair's own imprecision and is taken as `start`) and before the reply came. Otherwise,
// and without a stamp, the instant is `start`: early by the write's own path through the
// kernel, so never a round trip below the network's.
std::chrono::steady_clock::time_point
transmit_instant(const receipt& sent, std::chrono::steady_clock::time_point start,
                 std::chrono::steady_clock::time_point received);

// Whether a round trip known to lie between `received - written` and `received - start` (the
// request left while its write ran) could end up in two different whole units of `resolution`,
// so that only the transmit stamp can tell which. A round trip is never below zero.
bool needs_transmit_stamp(std::chrono::steady_clock::time_point start,
                          std::chrono::steady_clock::time_point written,
                          std::chrono::steady_clock::time_point received,
                          std::chrono::nanoseconds resolution);

} // namespace telvanor::echo
