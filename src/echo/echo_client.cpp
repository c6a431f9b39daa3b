#include "echo/echo_client.hpp"

#include "echo/client_core.hpp"
#include "echo/echo_errors.hpp"
#include "echo/raw_socket.hpp"

#include <cerrno>

namespace telvanor::echo {

namespace {

// The socket, or the error number that kept it from opening.
std::variant<raw_socket, int> open_if(bool wanted, boost::asio::any_io_executor ex,
                                      ip_family family) {
    if (!wanted)
        return EAFNOSUPPORT;
    return open_raw_socket(std::move(ex), family);
}

std::optional<raw_socket> take_socket(std::variant<raw_socket, int>& opened) {
    if (auto* socket = std::get_if<raw_socket>(&opened))
        return std::move(*socket);
    return std::nullopt;
}

} // namespace

client client::create(boost::asio::any_io_executor ex) {
    return create(std::move(ex), families{});
}

client client::create(boost::asio::any_io_executor ex, families which) {
    auto ipv4 = open_if(which.ipv4, ex, ip_family::v4);
    auto ipv6 = open_if(which.ipv6, ex, ip_family::v6);
    if (std::holds_alternative<int>(ipv4) && std::holds_alternative<int>(ipv6))
        throw io_error(std::get<int>(ipv4));
    auto core = std::make_shared<client_core>(ex, take_socket(ipv4), take_socket(ipv6));
    return client(std::make_shared<client_life>(std::move(core)));
}

client::client(std::shared_ptr<client_life> life) : life_(std::move(life)) {}

std::size_t client::outstanding_count() const {
    return life_->core()->outstanding().size();
}

} // namespace telvanor::echo
