#include "echo/outstanding_echoes.hpp"

namespace telvanor::echo {

void outstanding_echoes::enter(const echo_tag& tag, std::shared_ptr<waiting_echo> echo) {
    std::shared_ptr<waiting_echo> displaced;
    {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = echoes_.try_emplace(tag, echo);
        if (!inserted)
            displaced = std::exchange(it->second, std::move(echo));
    }
    if (displaced)
        displaced->displace();
}

bool outstanding_echoes::answer(const echo_tag& tag,
                                std::chrono::steady_clock::time_point received) {
    std::shared_ptr<waiting_echo> echo;
    {
        std::lock_guard lock(mutex_);
        auto it = echoes_.find(tag);
        if (it == echoes_.end())
            return false;
        echo = std::move(it->second);
        echoes_.erase(it);
    }
    echo->answer(received);
    return true;
}

void outstanding_echoes::remove(const echo_tag& tag, const waiting_echo* echo) {
    std::shared_ptr<waiting_echo> removed;
    std::lock_guard lock(mutex_);
    auto it = echoes_.find(tag);
    if (it != echoes_.end() && it->second.get() == echo) {
        removed = std::move(it->second);
        echoes_.erase(it);
    }
}

std::size_t outstanding_echoes::size() const {
    std::lock_guard lock(mutex_);
    return echoes_.size();
}

} // namespace telvanor::echo
