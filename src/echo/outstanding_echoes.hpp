#pragma once

#include "echo/echo_tag.hpp"
#include "echo/receive_instant.hpp"
#include "runtime/task_memory.hpp"
#include "runtime/wake_signal.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace telvanor::echo {

// What a sent echo has learnt so far, as the task awaiting it takes it in.
struct echo_news {
    enum class state { waiting, answered, displaced, unreadable };
    state current = state::waiting;
    receipt received{};
    // The request's transmit stamp, once one was read; it may come before or after the reply.
    receipt sent{};
    bool writable = false;
    // What became of a request queued to go out with others: written, with the clock's reading
    // right before that write, or refused by the batch, to be written on its own.
    enum class batch_write { none, written, refused };
    batch_write batched = batch_write::none;
    std::chrono::steady_clock::time_point batch_start{};
};

// The meeting point of one echo's awaiting task and the threads that answer it.
//
// The reply reader (on any worker thread), a displacing echo with the same tag, and the
// socket's writability handler record news under `mutex_` and then notify `wake_`, whose
// protocol loses no wake-up. `wake_` has the deadline, so the same wait also ends when the
// deadline passes; the task always reads the news before it compares the clock with the
// deadline, which is why a reply that is due at the same time as the deadline wins. Both sides
// hold the echo by shared pointer, so the last one frees it.
class waiting_echo {
public:
    waiting_echo(boost::asio::any_io_executor ex, std::chrono::steady_clock::time_point deadline);

    // Only the first of answer, displace and make_unreadable counts.
    void answer(const receipt& received);
    void displace();
    // The family's replies cannot be read: the reading failed for good.
    void make_unreadable();
    void note_writable();
    // Neither wakes the task: the stamp matters only with a reply, the span only to the reader.
    void note_sent(const receipt& sent);
    void note_write_span(std::chrono::steady_clock::time_point start,
                         std::chrono::steady_clock::time_point written);
    // The queued request went out with others between `start` and `written`.
    void note_batch_written(std::chrono::steady_clock::time_point start,
                            std::chrono::steady_clock::time_point written);
    // The batch did not write the queued request: the task writes it on its own.
    void refuse_batch();

    // Whether a reply taken in as `received` leaves the round trip's whole `resolution` in
    // doubt without the request's transmit stamp; so it does while the write's span is not
    // noted yet.
    bool needs_transmit_stamp(const receipt& received, std::chrono::nanoseconds resolution);

    // Everything recorded so far; the writability note is consumed.
    echo_news take_news();

    // Completes when news arrives (at once if news came since the last wait) or the deadline
    // passes; a wake-up may find no news that the last take_news did not already see.
    template <typename Token> auto async_wait_news(Token&& token) {
        return wake_.async_wait(std::forward<Token>(token));
    }

private:
    // The first end an echo comes to is its only one.
    void settle(echo_news::state end, const receipt& received = {});

    std::mutex mutex_;
    echo_news news_;
    std::optional<
        std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>>
        write_span_;
    runtime::wake_signal wake_;
};

// The echoes of one socket sent and neither answered nor released, by tag. Every operation is one
// short critical section that neither waits nor writes to a socket; the echo itself is told its
// news after the lock is let go.
class outstanding_echoes {
public:
    // An echo already entered under the same tag is removed and ends with "internal error".
    // Once the table is closed, an entered echo is made unreadable at once.
    void enter(const echo_tag& tag, std::shared_ptr<waiting_echo> echo);

    // Removes the echo waiting for `tag` and returns it, to be answered by the caller; null if
    // none waits.
    std::shared_ptr<waiting_echo> take(const echo_tag& tag);
    // Hands the echo waiting for `tag` its transmit stamp; false if none waits.
    bool note_sent(const echo_tag& tag, const receipt& sent);

    // Removes `tag` if `echo` is still the one entered under it.
    void remove(const echo_tag& tag, const waiting_echo* echo);

    // No reply will be read any more: every echo in the table, and every one entered later, is
    // made unreadable.
    void close();

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    bool closed_ = false;
    using table = std::unordered_map<
        echo_tag, std::shared_ptr<waiting_echo>, echo_tag_hash, std::equal_to<echo_tag>,
        runtime::task_memory_allocator<std::pair<const echo_tag, std::shared_ptr<waiting_echo>>>>;
    table echoes_;
};

} // namespace telvanor::echo
