#pragma once

#include "echo/echo_client.hpp"
#include "ping/host_record.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <mutex>
#include <vector>

namespace telvanor::ping {

// The echoes the loops of one thread send in one turn of it, the ticks that fall due together.
// Their requests go out together (echo::write_together: one system call per batch) once the
// thread is through with the turn's ticks, or as soon as a batch is full, and only then does
// each echo's outcome task start: a loopback reply is then in when the task first looks, as it
// is after a write of the task's own, so no task waits for its write.
class due_echoes : public std::enable_shared_from_this<due_echoes> {
public:
    explicit due_echoes(boost::asio::any_io_executor ex);

    // Keeps the echo for the turn's write; the first of a turn posts that write to the
    // executor. Any thread.
    void add(echo::pending pending, std::shared_ptr<const host_record> host);

private:
    struct due {
        echo::pending pending;
        std::shared_ptr<const host_record> host;
    };
    void send_all();

    boost::asio::any_io_executor executor_;
    std::mutex mutex_;
    std::vector<due> due_;
    bool posted_ = false; // a posted send_all is still to run
};

} // namespace telvanor::ping
