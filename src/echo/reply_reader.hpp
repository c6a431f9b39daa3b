#pragma once

#include "echo/icmp_packet.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <memory>

namespace telvanor::echo {

class client_core;

// The one reader of one socket: a task that waits for the socket to become readable and then
// reads datagrams until none is left, handing each to the client, for as long as the client
// lives or until a read fails. The task runs on a strand of the client's executor, and stop()
// is delivered through that strand, so the task's cancellation slot is never used by two
// threads at once.
class reply_reader : public std::enable_shared_from_this<reply_reader> {
public:
    static std::shared_ptr<reply_reader> start(std::shared_ptr<client_core> core, ip_family family);

    // Asks the task to end; it does so at its next wait, or at once if it is waiting.
    void stop();

    explicit reply_reader(boost::asio::any_io_executor ex);

private:
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::cancellation_signal stop_signal_;
};

} // namespace telvanor::echo
