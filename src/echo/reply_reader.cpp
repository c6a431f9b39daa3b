#include "echo/reply_reader.hpp"

#include "echo/client_core.hpp"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <vector>

namespace telvanor::echo {

namespace asio = boost::asio;

namespace {

constexpr std::size_t read_buffer_size = 2048;
constexpr std::size_t read_batch_size = 64;

} // namespace

// Datagrams are read in batches and each one's receive instant is read as it is taken in;
// completing the echoes (locks, waking their tasks) comes after the batch, so that work does
// not delay the instants of the datagrams still queued behind it.
asio::awaitable<void> read_replies(std::shared_ptr<reply_reader> reader,
                                   std::shared_ptr<client_core> core, ip_family family) {
    raw_socket& socket = *core->socket(family);
    struct datagram {
        std::array<std::uint8_t, read_buffer_size> bytes;
        std::size_t size;
        std::chrono::steady_clock::time_point received;
    };
    std::vector<datagram> batch(read_batch_size);
    while (!reader->stopped_) {
        auto [ec] = co_await socket.async_wait(
            raw_socket::wait_read,
            asio::bind_cancellation_slot(reader->stop_signal_.slot(),
                                         asio::as_tuple(asio::use_awaitable)));
        if (ec)
            co_return;
        for (bool drained = false, failed = false; !drained;) {
            std::size_t taken = 0;
            for (; taken < batch.size(); ++taken) {
                datagram& d = batch[taken];
                d.bytes.fill(0);
                ssize_t n = ::recv(socket.native_handle(), d.bytes.data(), d.bytes.size(), 0);
                if (n < 0) {
                    drained = true;
                    failed = errno != EAGAIN && errno != EWOULDBLOCK;
                    break;
                }
                d.size = static_cast<std::size_t>(n);
                d.received = std::chrono::steady_clock::now();
            }
            for (std::size_t i = 0; i < taken; ++i)
                core->take_datagram(family, std::span(batch[i].bytes.data(), batch[i].size),
                                    batch[i].received);
            if (failed)
                co_return;
        }
    }
}

reply_reader::reply_reader(asio::any_io_executor ex) : strand_(asio::make_strand(std::move(ex))) {}

std::shared_ptr<reply_reader> reply_reader::start(std::shared_ptr<client_core> core,
                                                  ip_family family) {
    auto reader = std::make_shared<reply_reader>(core->socket(family)->get_executor());
    asio::co_spawn(reader->strand_, read_replies(reader, std::move(core), family), asio::detached);
    return reader;
}

void reply_reader::stop(std::shared_ptr<reply_reader> reader) {
    auto strand = reader->strand_;
    asio::post(strand, [reader = std::move(reader)] {
        reader->stopped_ = true;
        reader->stop_signal_.emit(asio::cancellation_type::terminal);
    });
}

} // namespace telvanor::echo
