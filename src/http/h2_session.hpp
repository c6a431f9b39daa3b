#pragma once

#include "http/h2_output.hpp"
#include "http/message.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct nghttp2_session;

namespace telvanor::http {

// The server side of one HTTP/2 connection, with no I/O of its own: bytes come in through
// receive() and go out through take_output(). Announces an initial stream window of 1 MiB,
// a maximum frame size of 16 KiB and at most max_open_streams concurrent streams, raises the
// connection window to 1 MiB and never pings. A request that would open one stream more
// than announced (sent before the client heard the limit, or by a client that ignores it)
// is refused (RST_STREAM, REFUSED_STREAM), so a client that never lets its streams finish
// cannot make the server hold ever more of them; an open stream costs the session its
// request's method, target and two header values, and what the answers cost is bounded by
// the connection.
//
// Contract: not thread-safe; callers serialise every call. A request that take_requests()
// returned must be answered by respond() or reset() (in any order across streams); a stream
// the client has closed meanwhile is silently skipped. Response bodies are never copied:
// their DATA frames reach the output as views of the body.
class h2_session {
public:
    struct incoming {
        std::int32_t stream_id;
        request asked;
    };

    static constexpr std::size_t max_open_streams = 1024;

    h2_session();
    h2_session(const h2_session&) = delete;
    h2_session& operator=(const h2_session&) = delete;
    ~h2_session();

    // Feeds bytes read from the client. Throws telvanor::error when the connection cannot
    // go on; protocol errors the peer can be told about are answered with GOAWAY instead.
    void receive(std::string_view bytes);

    // The requests completed (headers and body received) since the last call.
    std::vector<incoming> take_requests();

    // Takes the body over; the headers are those of wire_headers.
    void respond(std::int32_t stream_id, response&& answer);

    // Resets the stream with INTERNAL_ERROR; the connection goes on.
    void reset(std::int32_t stream_id);

    // Appends the bytes due to the client to `out`, as far as flow control lets them go.
    void take_output(h2_output& out);

    // False once both sides have said all they will (GOAWAY sent and flushed, or received).
    bool alive() const noexcept;

    // Streams answered (or reset) whose answer has not gone out whole yet: each holds its
    // response body until then.
    std::size_t answers_in_progress() const noexcept { return answering_; }

private:
    struct stream {
        request asked;
        bool complete = false;
        bool answered = false;
        std::shared_ptr<const std::string> body;
        std::size_t offered = 0; // handed to nghttp2 for framing
        std::size_t framed = 0;  // put in the output
    };

    friend struct h2_callbacks;

    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, stream> streams_;
    std::vector<incoming> ready_;
    h2_output* filling_ = nullptr; // during take_output only
    std::size_t answering_ = 0;
};

} // namespace telvanor::http
