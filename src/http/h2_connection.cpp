#include "http/h2_connection.hpp"

#include "http/h2_session.hpp"
#include "runtime/wake_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace telvanor::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto token = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t read_size = 16 * 1024;
constexpr std::size_t max_answers = 4;

/*
 * One connection, three kinds of activity, all state on the connection's strand:
 *  - the reader (the connection task itself) feeds the socket's bytes to the session and
 *    starts a stream task on the workers for every completed request;
 *  - each stream task, on a worker thread, awaits the handler and only hands its result back:
 *    the completion runs on the strand, submits the response (or the reset) and wakes the
 *    writer;
 *  - the writer sends whatever the session has to say, then sleeps on `wake_` until there
 *    is more; a wake-up that comes while it writes is kept for its next sleep, so none is
 *    lost. It ends, closing the socket, when the session
 *    is over or when the reader has stopped and no stream is still being answered; the
 *    closed socket in turn ends a reader that still waits.
 *  - completed requests wait in `waiting_` until fewer than max_answers of the connection's
 *    streams are being answered (handler running, or answer not sent whole yet); the writer
 *    starts the next ones whenever the session has let go of an answer.
 *  - while a write is under way (`writing_`) the reader reads nothing more and sleeps on
 *    `written_`, which the writer wakes when the write is done or it ends.
 * Both bound what a client can make the server hold: one that never reads what it asked
 * for costs at most max_answers bodies.
 * The connection object lives as long as any of them holds it.
 */
class h2_connection : public std::enable_shared_from_this<h2_connection> {
public:
    h2_connection(tcp::socket socket, handler serve, asio::any_io_executor workers,
                  asio::any_io_executor strand)
        : socket_(std::move(socket)), wake_(strand), written_(strand), serve_(std::move(serve)),
          workers_(std::move(workers)), strand_(std::move(strand)) {}

    asio::awaitable<void> read(boost::beast::flat_buffer buffer);
    static asio::awaitable<void> write(std::shared_ptr<h2_connection> self);

private:
    void receive(boost::beast::flat_buffer& buffer);
    void start_answers();
    void answer(std::int32_t stream_id, std::optional<response> answered);
    void close();

    tcp::socket socket_;
    runtime::wake_signal wake_;
    runtime::wake_signal written_;
    h2_session session_;
    std::deque<h2_session::incoming> waiting_;
    handler serve_;
    asio::any_io_executor workers_;
    asio::any_io_executor strand_;
    bool reading_ = true;
    bool writing_ = false;
    std::size_t in_flight_ = 0;
};

void h2_connection::receive(boost::beast::flat_buffer& buffer) {
    auto bytes = buffer.cdata();
    session_.receive({static_cast<const char*>(bytes.data()), bytes.size()});
    buffer.consume(bytes.size());
    for (auto& incoming : session_.take_requests())
        waiting_.push_back(std::move(incoming));
    start_answers();
    wake_.notify();
}

void h2_connection::start_answers() {
    while (!waiting_.empty() && in_flight_ + session_.answers_in_progress() < max_answers) {
        auto [stream_id, asked] = std::move(waiting_.front());
        waiting_.pop_front();
        ++in_flight_;
        asio::co_spawn(
            workers_, answer_of(serve_, std::move(asked)),
            asio::bind_executor(strand_, [self = shared_from_this(), id = stream_id](
                                             std::exception_ptr, std::optional<response> answered) {
                self->answer(id, std::move(answered));
            }));
    }
}

void h2_connection::answer(std::int32_t stream_id, std::optional<response> answered) {
    --in_flight_;
    try {
        if (answered)
            session_.respond(stream_id, std::move(*answered));
        else
            session_.reset(stream_id);
    } catch (...) {
        // A session that failed cannot be trusted: the connection ends, nothing else does.
        close();
    }
    // (An answer to a stream the client has closed meanwhile frees its place at once.)
    start_answers();
    wake_.notify();
}

void h2_connection::close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

asio::awaitable<void> h2_connection::read(boost::beast::flat_buffer buffer) {
    try {
        receive(buffer);
        while (socket_.is_open() && session_.alive()) {
            if (writing_) {
                co_await written_.async_wait(token);
                continue;
            }
            auto [ec, count] = co_await socket_.async_read_some(buffer.prepare(read_size), token);
            if (ec)
                break;
            buffer.commit(count);
            receive(buffer);
        }
    } catch (...) {
        close();
    }
    reading_ = false;
    wake_.notify();
}

asio::awaitable<void> h2_connection::write(std::shared_ptr<h2_connection> self) {
    h2_output out;
    std::vector<asio::const_buffer> buffers;
    try {
        while (self->socket_.is_open()) {
            out.clear();
            self->session_.take_output(out);
            self->start_answers();
            if (!out.empty()) {
                buffers.clear();
                for (auto piece : out.pieces())
                    buffers.emplace_back(piece.data(), piece.size());
                self->writing_ = true;
                auto [ec, written] = co_await asio::async_write(self->socket_, buffers, token);
                self->writing_ = false;
                self->written_.notify();
                if (ec)
                    break;
                continue;
            }
            if (!self->session_.alive() || (!self->reading_ && self->in_flight_ == 0))
                break;
            co_await self->wake_.async_wait(token);
        }
    } catch (...) {
        // A session that fails ends its connection only; the reader sees the socket closed.
    }
    self->writing_ = false;
    self->close();
    self->written_.notify();
}

} // namespace

asio::awaitable<void> serve_h2(tcp::socket socket, boost::beast::flat_buffer buffer, handler serve,
                               asio::any_io_executor workers) {
    auto strand = co_await asio::this_coro::executor;
    auto connection = std::make_shared<h2_connection>(std::move(socket), std::move(serve),
                                                      std::move(workers), strand);
    asio::co_spawn(strand, h2_connection::write(connection), asio::detached);
    co_await connection->read(std::move(buffer));
}

} // namespace telvanor::http
