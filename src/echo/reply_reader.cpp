/*
 * Runs a coroutine that alternates between waiting for one socket to become readable and a pass
 * that empties it. It ends once stop() has taken effect on the strand, the drain is closed or the
 * wait reports an error. Until then its shared pointers keep the client core and the reader alive.
 */
#include "echo/reply_reader.hpp"

#include "echo/client_core.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace telvanor::echo {

namespace asio = boost::asio;

// Readiness is only the trigger: the pass reads whatever the socket holds by then, and writers
// may have emptied it meanwhile.
asio::awaitable<void> read_replies(std::shared_ptr<reply_reader> reader,
                                   std::shared_ptr<client_core> core, ip_family family) {
    raw_socket& socket = *core->socket(family);
    socket_drain& drain = *core->drain(family);
    // The flag catches a stop that ran while no wait was pending, when the signal had nothing to
    // cancel.
    while (!reader->stopped_ && drain.is_open()) {
        auto [ec] = co_await socket.async_wait(
            raw_socket::wait_read,
            asio::bind_cancellation_slot(reader->stop_signal_.slot(),
                                         asio::as_tuple(asio::use_awaitable)));
        // A cancelled wait also completes with an error, so stop() ends a waiting task here.
        if (ec)
            co_return;
        drain.drain();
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
    // Copied first, because the handler's capture empties `reader`, possibly before post's strand
    // argument would be read from it.
    auto strand = reader->strand_;
    asio::post(strand, [reader = std::move(reader)] {
        reader->stopped_ = true;
        reader->stop_signal_.emit(asio::cancellation_type::terminal);
    });
}

} // namespace telvanor::echo
