/*
 * Walks the control messages of a received msghdr and turns the kernel stamp found there into a
 * system_clock time. Arrival and transmit stamps are looked up separately, and both end in
 * real_time_stamp, which screens out the empty stamp. Nothing is kept between calls, so a result
 * depends only on the message passed in.
 */
#include "echo/control_messages.hpp"

#include <cstring>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>

namespace telvanor::echo {

std::optional<std::chrono::system_clock::time_point> real_time_stamp(const timespec& stamp) {
    if (stamp.tv_sec == 0 && stamp.tv_nsec == 0)
        return std::nullopt;
    // The parts are added as nanoseconds, then cut to the clock's own tick: 5 s and 250 ns become
    // 5,000,000,250 ns after the epoch, and a coarser tick would drop the remainder.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
}

std::optional<std::chrono::system_clock::time_point> arrival_stamp(const msghdr& message) {
    if (message.msg_flags & MSG_CTRUNC)
        return std::nullopt;
    for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp;
        // Copied out because CMSG_DATA need not be aligned for a timespec.
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        return real_time_stamp(stamp);
    }
    return std::nullopt;
}

// The stamp and the note of what it stamps come in two control messages; only both together
// make a transmit stamp.
std::optional<std::chrono::system_clock::time_point> transmit_stamp(const msghdr& message) {
    if (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC))
        return std::nullopt;
    std::optional<timespec> stamp;
    bool transmitted = false;
    for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING) {
            scm_timestamping stamps;
            std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
            // Slot 0 holds the software stamp. The loop goes on, since the note may come before or
            // after it.
            stamp = stamps.ts[0];
        } else if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                   (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            transmitted =
                error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING && error.ee_info == SCM_TSTAMP_SCHED;
        }
    }
    if (!stamp || !transmitted)
        return std::nullopt;
    return real_time_stamp(*stamp);
}

} // namespace telvanor::echo
