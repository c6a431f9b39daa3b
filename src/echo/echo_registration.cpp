/*
 * Ties an echo's place in the socket's table to the lifetime of a handle, with a non-null echo_
 * marking the handle that must remove it.
 */
#include "echo/echo_registration.hpp"

#include "echo/echo_socket.hpp"

#include <utility>

namespace telvanor::echo {

echo_registration::echo_registration(std::shared_ptr<echo_socket> socket, const echo_tag& tag,
                                     std::shared_ptr<waiting_echo> echo)
    : socket_(std::move(socket)), echo_(std::move(echo)), tag_(tag) {
    socket_->outstanding().enter(tag_, echo_);
}

echo_registration::echo_registration(echo_registration&& other) noexcept
    : socket_(std::move(other.socket_)), echo_(std::move(other.echo_)), tag_(other.tag_) {}

echo_registration& echo_registration::operator=(echo_registration&& other) noexcept {
    if (this != &other) {
        // The old entry goes first, while socket_ and tag_ still name it.
        release();
        socket_ = std::move(other.socket_);
        echo_ = std::move(other.echo_);
        tag_ = other.tag_;
    }
    return *this;
}

echo_registration::~echo_registration() {
    release();
}

void echo_registration::release() noexcept {
    // The echo's address goes with the tag, as another echo may have displaced this one under it.
    if (echo_)
        socket_->outstanding().remove(tag_, echo_.get());
    echo_.reset();
    socket_.reset();
}

} // namespace telvanor::echo
