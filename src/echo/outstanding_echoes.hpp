#pragma once

#include "echo/echo_tag.hpp"
#include "echo/waiting_echo.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace telvanor::echo {

// The echoes sent and neither answered nor released, by tag. Every operation is one short
// critical section that neither waits nor writes to a socket; the echo itself is told its news
// after the lock is let go.
class outstanding_echoes {
public:
    // An echo already entered under the same tag is removed and ends with "internal error".
    void enter(const echo_tag& tag, std::shared_ptr<waiting_echo> echo);

    // Removes the echo waiting for `tag` and hands it `received`; false if none waits.
    bool answer(const echo_tag& tag, std::chrono::steady_clock::time_point received);

    // Removes `tag` if `echo` is still the one entered under it.
    void remove(const echo_tag& tag, const waiting_echo* echo);

    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<echo_tag, std::shared_ptr<waiting_echo>, echo_tag_hash> echoes_;
};

} // namespace telvanor::echo
