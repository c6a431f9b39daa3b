#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <sys/socket.h>

namespace telvanor::echo {

// The kernel's stamps, read from the control messages of a received datagram. Software stamps
// only: the other kinds need the interface's support and are not stamped on every path. Every
// stamp is on the real-time clock; receive_instant and transmit_instant carry them over to the
// monotonic one.

// A kernel stamp; an all-zero one is the kernel's "no stamp".
std::optional<std::chrono::system_clock::time_point> real_time_stamp(const timespec& stamp);

// The arrival stamp (SCM_TIMESTAMPNS) of a datagram read from a socket that asked for them;
// nothing if the kernel gave none or the control messages were cut short.
std::optional<std::chrono::system_clock::time_point> arrival_stamp(const msghdr& message);

// The transmit stamp of a message read from the error queue, if that is what it carries: the
// scheduler's stamp (SCM_TSTAMP_SCHED) of a request as it is handed to the interface. That
// stamp comes a little before the one a packet capture sees, and the driver's a little after
// it, so the earlier one makes a round trip at most that little long and never short of the
// wire's. Nothing for any other error-queue message or a truncated one.
std::optional<std::chrono::system_clock::time_point> transmit_stamp(const msghdr& message);

} // namespace telvanor::echo
