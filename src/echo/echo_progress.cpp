/*
 * Decides the next step of one echo from the state of its write and the news it is given. wrote()
 * and queued() record what became of the request, and next() reads that state before it looks at
 * replies or the clock. A request waiting for writability still falls through to the deadline
 * check, so a socket that stays full ends in no_reply.
 */
#include "echo/echo_progress.hpp"

#include "echo/receive_instant.hpp"
#include "error/error_kinds.hpp"

namespace telvanor::echo {

void echo_progress::wrote(write_result result, clock::time_point started) {
    start_ = started;
    switch (result) {
    case write_result::written:
        write_ = write_state::written;
        return;
    case write_result::would_block:
        write_ = write_state::waiting_writable;
        return;
    case write_result::failed:
        write_ = write_state::failed;
        return;
    }
}

void echo_progress::queued() {
    write_ = write_state::queued;
}

outcome echo_progress::fail(telvanor::error failure) {
    // Kept, so that later steps give the same error and wants_write() turns false.
    failed_ = std::make_unique<telvanor::error>(std::move(failure));
    return *failed_;
}

echo_step echo_progress::next(const echo_news& news, clock::time_point now) {
    if (failed_)
        return *failed_;
    switch (write_) {
    case write_state::not_written:
        return write_now{};
    case write_state::failed:
        return fail(internal_error());
    case write_state::waiting_writable:
        if (news.writable) {
            // Back to the start, so that wants_write() lets the caller write again.
            write_ = write_state::not_written;
            return write_now{};
        }
        break;
    case write_state::queued:
        switch (news.batched) {
        case echo_news::batch_write::written:
            write_ = write_state::written;
            start_ = news.batch_start;
            break;
        case echo_news::batch_write::refused:
            write_ = write_state::not_written;
            return write_now{};
        case echo_news::batch_write::none:
            // write_together tells every echo it queued before it returns.
            return fail(internal_error());
        }
        break;
    case write_state::written:
        break;
    }
    switch (news.current) {
    case echo_news::state::answered:
        // With the deadline at 100 ms, a reply read at 99 ms counts even if this runs at 150 ms;
        // one read at exactly 100 ms does not.
        if (news.received.read.steady >= deadline_)
            return no_reply{};
        {
            auto received = receive_instant(news.received, start_);
            return reply{received - transmit_instant(news.sent, start_, received)};
        }
    case echo_news::state::displaced:
        return internal_error();
    case echo_news::state::unreadable:
        return unreadable{};
    case echo_news::state::waiting:
        break;
    }
    if (now >= deadline_)
        return no_reply{};
    return await_news{};
}

} // namespace telvanor::echo
