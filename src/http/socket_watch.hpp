#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <string_view>

namespace telvanor::http {

// The target of the trace records of the sockets the runtime watches.
inline constexpr std::string_view socket_trace_target = "telvanor::runtime";

// Traces, for as long as it lives, that a socket is being watched for readiness: one record
// when it starts ("watching listener socket 7 on 127.0.0.1:9090"), one when it ends
// ("stopped watching connection socket 9 from 127.0.0.1:52144").
class socket_watch {
public:
    socket_watch(std::string_view role, int socket_id, const boost::asio::ip::tcp::endpoint& where);
    socket_watch(const socket_watch&) = delete;
    socket_watch& operator=(const socket_watch&) = delete;
    ~socket_watch();

private:
    std::string what_; // "listener socket 7 on 127.0.0.1:9090"
};

// The watch of a listening socket and of an accepted connection.
socket_watch watch_listener(boost::asio::ip::tcp::acceptor& acceptor);
socket_watch watch_connection(boost::asio::ip::tcp::socket& socket);

} // namespace telvanor::http
