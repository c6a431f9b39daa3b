/*
 * Carries what the threads using a socket learn about an echo to the task waiting for it. The
 * table finds a waiting_echo by its tag; the echo gathers its stamps, write span and end under its
 * own mutex, and take_news hands over a copy. An end or a writable socket wakes the waiter, the
 * other notes do not.
 */
#include "echo/outstanding_echoes.hpp"

#include <utility>

namespace telvanor::echo {

waiting_echo::waiting_echo(boost::asio::any_io_executor ex,
                           std::chrono::steady_clock::time_point deadline)
    : wake_(ex, deadline) {}

void waiting_echo::answer(const receipt& received) {
    settle(echo_news::state::answered, received);
}

void waiting_echo::displace() {
    settle(echo_news::state::displaced);
}

void waiting_echo::make_unreadable() {
    settle(echo_news::state::unreadable);
}

// The first end stands: an answer that comes after displace changes nothing and wakes no one. The
// lock is released before notify, so a woken task does not find it still held here.
void waiting_echo::settle(echo_news::state end, const receipt& received) {
    {
        std::lock_guard lock(mutex_);
        if (news_.current != echo_news::state::waiting)
            return;
        news_.current = end;
        news_.received = received;
    }
    wake_.notify();
}

void waiting_echo::note_writable() {
    {
        std::lock_guard lock(mutex_);
        news_.writable = true;
    }
    wake_.notify();
}

// Since this wakes no one, a stamp has to be noted before the echo is answered to be sure of
// reaching the news the waiter then takes.
void waiting_echo::note_sent(const receipt& sent) {
    std::lock_guard lock(mutex_);
    news_.sent = sent;
}

void waiting_echo::note_write_span(std::chrono::steady_clock::time_point start,
                                   std::chrono::steady_clock::time_point written) {
    std::lock_guard lock(mutex_);
    write_span_.emplace(start, written);
}

void waiting_echo::note_batch_written(std::chrono::steady_clock::time_point start,
                                      std::chrono::steady_clock::time_point written) {
    std::lock_guard lock(mutex_);
    write_span_.emplace(start, written);
    news_.batched = echo_news::batch_write::written;
    news_.batch_start = start;
}

void waiting_echo::refuse_batch() {
    std::lock_guard lock(mutex_);
    news_.batched = echo_news::batch_write::refused;
}

bool waiting_echo::needs_transmit_stamp(const receipt& received,
                                        std::chrono::nanoseconds resolution) {
    std::lock_guard lock(mutex_);
    // Without a write span nothing here bounds the send instant, so the stamp is asked for.
    if (!write_span_)
        return true;
    auto [start, written] = *write_span_;
    return echo::needs_transmit_stamp(start, written, receive_instant(received, start), resolution);
}

echo_news waiting_echo::take_news() {
    std::lock_guard lock(mutex_);
    echo_news taken = news_;
    // Only this flag is used up by taking the news; an end, once settled, shows again in every
    // later copy.
    news_.writable = false;
    return taken;
}

void outstanding_echoes::enter(const echo_tag& tag, std::shared_ptr<waiting_echo> echo) {
    std::shared_ptr<waiting_echo> displaced;
    {
        std::lock_guard lock(mutex_);
        if (!closed_) {
            auto [it, inserted] = echoes_.try_emplace(tag, std::move(echo));
            // try_emplace leaves its argument untouched when the tag is already present, so echo
            // can still be moved in here.
            if (!inserted)
                displaced = std::exchange(it->second, std::move(echo));
        }
    }
    // Both paths above move echo away, so it is still set only if the table was closed.
    if (echo)
        echo->make_unreadable();
    if (displaced)
        displaced->displace();
}

std::shared_ptr<waiting_echo> outstanding_echoes::take(const echo_tag& tag) {
    std::lock_guard lock(mutex_);
    auto it = echoes_.find(tag);
    if (it == echoes_.end())
        return nullptr;
    auto echo = std::move(it->second);
    echoes_.erase(it);
    return echo;
}

// The echo's own lock is taken inside the table's, which no path takes the other way round; so
// no reference is counted for a note that does not wake anyone.
bool outstanding_echoes::note_sent(const echo_tag& tag, const receipt& sent) {
    std::lock_guard lock(mutex_);
    auto it = echoes_.find(tag);
    if (it == echoes_.end())
        return false;
    it->second->note_sent(sent);
    return true;
}

void outstanding_echoes::remove(const echo_tag& tag, const waiting_echo* echo) {
    std::shared_ptr<waiting_echo> removed;
    std::lock_guard lock(mutex_);
    auto it = echoes_.find(tag);
    // The pointer is compared as well as the tag, so an echo that was displaced cannot remove its
    // successor. The reference moves to removed, which outlives the lock, so a last one is dropped
    // outside it.
    if (it != echoes_.end() && it->second.get() == echo) {
        removed = std::move(it->second);
        echoes_.erase(it);
    }
}

void outstanding_echoes::close() {
    table closed;
    {
        std::lock_guard lock(mutex_);
        // Set under the same lock as the swap: an enter running alongside either lands in the
        // swapped table or sees the flag, and its echo is told either way.
        closed_ = true;
        closed.swap(echoes_);
    }
    for (auto& [tag, echo] : closed)
        echo->make_unreadable();
}

std::size_t outstanding_echoes::size() const {
    std::lock_guard lock(mutex_);
    return echoes_.size();
}

} // namespace telvanor::echo
