#pragma once

#include "echo/echo_tag.hpp"
#include "echo/outstanding_echoes.hpp"

#include <memory>

namespace telvanor::echo {

class echo_socket;

// An echo entered in its socket's table of outstanding echoes, for as long as the handle lives:
// releasing it (destruction, or assigning another over it) drops the echo from the table, so
// that a later reply to it is ignored. Move-only; a moved-from handle holds nothing. Holding the
// socket keeps it open after the last client copy is gone.
class echo_registration {
public:
    echo_registration() = default;
    // Enters `echo` under `tag` on `socket`.
    echo_registration(std::shared_ptr<echo_socket> socket, const echo_tag& tag,
                      std::shared_ptr<waiting_echo> echo);
    echo_registration(echo_registration&& other) noexcept;
    echo_registration& operator=(echo_registration&& other) noexcept;
    echo_registration(const echo_registration&) = delete;
    echo_registration& operator=(const echo_registration&) = delete;
    ~echo_registration();

    explicit operator bool() const { return echo_ != nullptr; }
    echo_socket& socket() const { return *socket_; }
    waiting_echo& echo() const { return *echo_; }
    const std::shared_ptr<waiting_echo>& shared_echo() const { return echo_; }

private:
    void release() noexcept;

    std::shared_ptr<echo_socket> socket_;
    std::shared_ptr<waiting_echo> echo_;
    echo_tag tag_{};
};

} // namespace telvanor::echo
