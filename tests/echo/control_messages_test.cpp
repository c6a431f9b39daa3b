#include "echo/control_messages.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace telvanor::echo {
namespace {

using std::chrono::system_clock;

// The control messages of one received datagram, laid out as the kernel lays them out.
class control_buffer {
public:
    template <typename T> control_buffer& add(int level, int type, const T& data) {
        std::size_t at = used_;
        used_ += CMSG_SPACE(sizeof data);
        bytes_.resize(used_);
        cmsghdr header{};
        header.cmsg_len = CMSG_LEN(sizeof data);
        header.cmsg_level = level;
        header.cmsg_type = type;
        std::memcpy(bytes_.data() + at, &header, sizeof header);
        std::memcpy(bytes_.data() + at + CMSG_LEN(0), &data, sizeof data);
        return *this;
    }
    msghdr message(int flags = 0) {
        msghdr m{};
        m.msg_control = bytes_.empty() ? nullptr : bytes_.data();
        m.msg_controllen = used_;
        m.msg_flags = flags;
        return m;
    }

private:
    std::vector<std::uint8_t> bytes_; // the allocator aligns it for any header
    std::size_t used_ = 0;
};

const timespec stamp{1'700'000'000, 123'456'789};
const system_clock::time_point stamp_instant =
    system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));

scm_timestamping software_stamp(const timespec& at) {
    scm_timestamping stamps{};
    stamps.ts[0] = at;
    return stamps;
}

sock_extended_err stamp_note(std::uint32_t info, std::uint8_t origin = SO_EE_ORIGIN_TIMESTAMPING) {
    sock_extended_err note{};
    note.ee_errno = ENOMSG;
    note.ee_origin = origin;
    note.ee_info = info;
    return note;
}

struct stamp_case {
    std::string name;
    std::vector<int> kinds; // which control messages, in order (see add_kind)
    int flags;
    std::optional<system_clock::time_point> expected;
};

enum kind {
    arrival,            // SCM_TIMESTAMPNS
    arrival_zero,       // SCM_TIMESTAMPNS of 0: the kernel's "no stamp"
    sched_stamp,        // SCM_TIMESTAMPING
    sched_note_v4,      // IP_RECVERR from the stamping, of the scheduler's stamp
    sched_note_v6,      // IPV6_RECVERR, the same
    send_note_v4,       // IP_RECVERR of the driver's stamp instead
    icmp_error_note_v4, // IP_RECVERR of an ICMP error, not a stamp
};

void add_kind(control_buffer& buffer, int k) {
    switch (k) {
    case arrival:
        buffer.add(SOL_SOCKET, SCM_TIMESTAMPNS, stamp);
        break;
    case arrival_zero:
        buffer.add(SOL_SOCKET, SCM_TIMESTAMPNS, timespec{});
        break;
    case sched_stamp:
        buffer.add(SOL_SOCKET, SCM_TIMESTAMPING, software_stamp(stamp));
        break;
    case sched_note_v4:
        buffer.add(SOL_IP, IP_RECVERR, stamp_note(SCM_TSTAMP_SCHED));
        break;
    case sched_note_v6:
        buffer.add(SOL_IPV6, IPV6_RECVERR, stamp_note(SCM_TSTAMP_SCHED));
        break;
    case send_note_v4:
        buffer.add(SOL_IP, IP_RECVERR, stamp_note(SCM_TSTAMP_SND));
        break;
    case icmp_error_note_v4:
        buffer.add(SOL_IP, IP_RECVERR, stamp_note(SCM_TSTAMP_SCHED, SO_EE_ORIGIN_ICMP));
        break;
    }
}

msghdr message_of(control_buffer& buffer, const stamp_case& c) {
    for (int k : c.kinds)
        add_kind(buffer, k);
    return buffer.message(c.flags);
}

void PrintTo(const stamp_case& c, std::ostream* out) {
    *out << c.name;
}

class ArrivalStamp : public testing::TestWithParam<stamp_case> {};

TEST_P(ArrivalStamp, IsReadFromItsControlMessage) {
    control_buffer buffer;
    EXPECT_EQ(arrival_stamp(message_of(buffer, GetParam())), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArrivalStamp,
    testing::Values(stamp_case{"Stamped", {arrival}, 0, stamp_instant},
                    stamp_case{"AfterAnotherMessage", {sched_note_v4, arrival}, 0, stamp_instant},
                    stamp_case{"None", {}, 0, std::nullopt},
                    stamp_case{"ZeroIsNoStamp", {arrival_zero}, 0, std::nullopt},
                    stamp_case{"CutShort", {arrival}, MSG_CTRUNC, std::nullopt},
                    stamp_case{"ATransmitStampIsNoArrival", {sched_stamp}, 0, std::nullopt}),
    [](const testing::TestParamInfo<stamp_case>& named) { return named.param.name; });

class TransmitStamp : public testing::TestWithParam<stamp_case> {};

TEST_P(TransmitStamp, NeedsTheStampAndTheSchedulersNote) {
    control_buffer buffer;
    EXPECT_EQ(transmit_stamp(message_of(buffer, GetParam())), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransmitStamp,
    testing::Values(
        stamp_case{"IPv4", {sched_stamp, sched_note_v4}, 0, stamp_instant},
        stamp_case{"IPv6", {sched_stamp, sched_note_v6}, 0, stamp_instant},
        stamp_case{"NoteFirst", {sched_note_v4, sched_stamp}, 0, stamp_instant},
        stamp_case{"StampWithoutNote", {sched_stamp}, 0, std::nullopt},
        stamp_case{"NoteWithoutStamp", {sched_note_v4}, 0, std::nullopt},
        stamp_case{"TheDriversStamp", {sched_stamp, send_note_v4}, 0, std::nullopt},
        stamp_case{"AnIcmpError", {sched_stamp, icmp_error_note_v4}, 0, std::nullopt},
        stamp_case{"ControlCutShort", {sched_stamp, sched_note_v4}, MSG_CTRUNC, std::nullopt},
        stamp_case{"DatagramCutShort", {sched_stamp, sched_note_v4}, MSG_TRUNC, std::nullopt}),
    [](const testing::TestParamInfo<stamp_case>& named) { return named.param.name; });

} // namespace
} // namespace telvanor::echo
