#pragma once

#include "echo/icmp_packet.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <memory>

namespace telvanor::echo {

class client_core;

// The readiness reader of one socket: a task that waits for the socket to become readable and
// then has it read until none is left (see socket_drain), for as long as the client lives or
// until a read fails.
//
// Stopping: the task runs on a strand of the client's executor and stop() is delivered through
// the same strand, which sets `stopped_` and cancels the readiness wait through `stop_signal_`,
// bound to that wait alone (the socket's writers are not touched). Both happen on the strand,
// so the flag is read between waits and the signal is never used by two threads at once; the
// task holds the reader, so the signal outlives every wait bound to it.
class reply_reader {
public:
    static std::shared_ptr<reply_reader> start(std::shared_ptr<client_core> core, ip_family family);

    // Asks the task to end; it does so at once if it is waiting, else before its next wait.
    static void stop(std::shared_ptr<reply_reader> reader);

    explicit reply_reader(boost::asio::any_io_executor ex);

private:
    friend boost::asio::awaitable<void> read_replies(std::shared_ptr<reply_reader>,
                                                     std::shared_ptr<client_core>, ip_family);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::cancellation_signal stop_signal_;
    bool stopped_ = false;
};

} // namespace telvanor::echo
