/*
 * Settles a wait at most once, as answered or displaced, and wakes the waiter by cancelling the
 * timer. News is stored under the mutex before the cancel, so a woken waiter finds it through
 * take_news.
 */
#include "echo/waiting_echo.hpp"

namespace telvanor::echo {

waiting_echo::waiting_echo(boost::asio::any_io_executor ex,
                           std::chrono::steady_clock::time_point deadline)
    : timer_(std::move(ex), deadline) {}

void waiting_echo::answer(std::chrono::steady_clock::time_point received) {
    std::lock_guard lock(mutex_);
    if (news_.current != echo_news::state::waiting)
        return;
    news_.current = echo_news::state::answered;
    news_.received = received;
    record_locked();
}

void waiting_echo::displace() {
    std::lock_guard lock(mutex_);
    if (news_.current != echo_news::state::waiting)
        return;
    news_.current = echo_news::state::displaced;
    record_locked();
}

void waiting_echo::note_writable() {
    std::lock_guard lock(mutex_);
    news_.writable = true;
    record_locked();
}

echo_news waiting_echo::take_news() {
    std::lock_guard lock(mutex_);
    echo_news taken = news_;
    // The outcome is kept, so a later take still shows it.
    news_.writable = false;
    unread_ = false;
    return taken;
}

void waiting_echo::record_locked() {
    // Cancelling ends only waits already pending; the flag keeps news that arrives between them.
    unread_ = true;
    timer_.cancel();
}

} // namespace telvanor::echo
