#pragma once

#include "echo/outstanding_echoes.hpp"
#include "error/error.hpp"

#include <chrono>
#include <memory>
#include <variant>

namespace telvanor::echo {

struct reply {
    std::chrono::nanoseconds round_trip;
};
struct no_reply {};
using outcome = std::variant<reply, no_reply, telvanor::error>;

// What an echo's task does next.
struct write_now {};  // write the request on its own, then report it (wrote)
struct await_news {}; // wait for the echo's news or its deadline, then look again
struct unreadable {}; // end with the error that ended the reading of the family's replies
using echo_step = std::variant<write_now, await_news, unreadable, outcome>;

// The progress of one sent echo, without I/O: its news and the clock go in, the next step comes
// out. The write is made before the news is taken in, since a write's own pass often answers
// the echo at once; a reply that is in when the deadline has also passed still counts, so the
// news is looked at before the clock; and the deadline is judged by the clock as the reply was
// read, not by its arrival stamp, so a reply read too late is no reply however early it
// arrived. The round trip starts at the write that succeeds: a wait for writability is the
// daemon's, not the network's.
class echo_progress {
public:
    using clock = std::chrono::steady_clock;
    enum class write_result { written, would_block, failed };

    explicit echo_progress(clock::time_point deadline) : deadline_(deadline) {}
    // An echo that could not be sent: every step is `failure`.
    explicit echo_progress(telvanor::error failure)
        : failed_(std::make_unique<telvanor::error>(std::move(failure))) {}

    // The error it came to, if it failed; null otherwise.
    const telvanor::error* failure() const { return failed_.get(); }

    // Whether the request still waits for a write of its own.
    bool wants_write() const { return !failed_ && write_ == write_state::not_written; }
    // The write of its own, which began at `started` (the clock's reading right before it).
    void wrote(write_result result, clock::time_point started);
    // Its request went into a batch, whose news the next step reads.
    void queued();

    echo_step next(const echo_news& news, clock::time_point now);

private:
    enum class write_state { not_written, queued, waiting_writable, written, failed };
    outcome fail(telvanor::error failure);

    // Held apart, so that the echoes that go well move only a pointer.
    std::unique_ptr<telvanor::error> failed_;
    clock::time_point start_{};
    clock::time_point deadline_{};
    write_state write_ = write_state::not_written;
};

} // namespace telvanor::echo
