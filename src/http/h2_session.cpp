/*
 * Turns the bytes of one HTTP/2 connection into requests, and their answers into frames, with
 * nghttp2 doing the protocol work. Bytes given to receive() run the callbacks, which fill
 * `streams_` and queue completed requests in `ready_` for take_requests(). respond() and reset()
 * just queue frames inside nghttp2; take_output() draws them out, and while it runs the body
 * callbacks write straight into its output through `filling_`. A stream's entry is shared by all
 * these steps and goes when nghttp2 closes the stream, so an answer may find it gone.
 */
#include "http/h2_session.hpp"

#include "error/error.hpp"
#include "http/wire_headers.hpp"

#include <algorithm>
#include <array>
#include <nghttp2/nghttp2.h>
#include <utility>

namespace telvanor::http {

namespace {

constexpr std::uint32_t window_size = 1024 * 1024;
// Limits the frames the client sends; the size of outgoing DATA frames comes from nghttp2, as
// `length` in offer_body.
constexpr std::uint32_t frame_size = 16 * 1024;

constexpr std::size_t frame_header_size = 9;

// The result points into both strings, so they must outlive the submit call it is passed to;
// temporaries bound here would dangle.
nghttp2_nv header(const std::string& name, const std::string& value) {
    // NGHTTP2_NV_FLAG_NONE: the submit call copies both strings.
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                      value.size(), NGHTTP2_NV_FLAG_NONE};
}

// For the session's own methods; a callback reports failure by its return code instead, which then
// surfaces here through the receive or send call that ran it.
[[noreturn]] void fail(const char* doing, int code) {
    throw error(nghttp2_strerror(code)).context(doing);
}

} // namespace

// Every callback runs inside nghttp2_session_mem_recv or _mem_send and must not call either;
// they only record what happened, and nothing may throw through the C library.
struct h2_callbacks {
    static h2_session& self(void* user) { return *static_cast<h2_session*>(user); }

    // A request's HEADERS frame opens its stream, unless too many are open already: then
    // the stream is refused, and what the client sends on it is ignored.
    static int begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
        // Trailers arrive as HEADERS too, but in another category, and must not open a second
        // entry.
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST)
            return 0;
        // Entries count until stream_closed erases them, answered or not: with 1024 held, the next
        // request is refused and gets no entry.
        if (self(user).streams_.size() >= h2_session::max_open_streams)
            return nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                                             NGHTTP2_REFUSED_STREAM) == 0
                       ? 0
                       : NGHTTP2_ERR_CALLBACK_FAILURE;
        try {
            self(user).streams_.try_emplace(frame->hd.stream_id);
        } catch (...) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    // What reaches the handler: the method, the target (:path), Accept-Encoding and Accept.
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value,
                         std::size_t value_length, std::uint8_t, void* user) {
        auto found = self(user).streams_.find(frame->hd.stream_id);
        // A refused stream has no entry, so its fields are dropped here without failing the
        // connection.
        if (found == self(user).streams_.end())
            return 0;
        std::string_view key(reinterpret_cast<const char*>(name), name_length);
        std::string_view text(reinterpret_cast<const char*>(value), value_length);
        try {
            if (key == ":method")
                found->second.asked.method = text;
            else if (key == ":path")
                found->second.asked.target = text;
            else if (key == "accept-encoding")
                join_field(found->second.asked.accept_encoding, text);
            else if (key == "accept")
                join_field(found->second.asked.accept, text);
        } catch (...) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    // END_STREAM on the request's HEADERS or last DATA frame completes the request.
    static int frame_received(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0)
            return 0;
        auto& session = self(user);
        auto found = session.streams_.find(frame->hd.stream_id);
        // `complete` keeps a request from being queued twice.
        if (found == session.streams_.end() || found->second.complete)
            return 0;
        found->second.complete = true;
        try {
            // The request is copied, not moved: respond() still needs the method kept in the
            // stream. The copy also lets the queued request outlive a stream that closes before
            // take_requests().
            session.ready_.push_back({frame->hd.stream_id, found->second.asked});
        } catch (...) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    // Runs inside receive() when the client resets a stream, and inside take_output() once the
    // last frame is out. `answering_` goes down only for a stream that respond() or reset()
    // counted, which keeps the two in step. Erasing the entry drops its hold on the body; views
    // already in an output stay valid, as the output holds the body too.
    static int stream_closed(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
        auto& session = self(user);
        auto found = session.streams_.find(stream_id);
        if (found == session.streams_.end())
            return 0;
        if (found->second.answered)
            --session.answering_;
        session.streams_.erase(found);
        return 0;
    }

    // Offers the next part of a response body for framing, without copying it: nghttp2 then
    // calls send_body for the frame. The stream lives until it closes, after its last frame.
    static ssize_t offer_body(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t length,
                              std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto& out = *static_cast<h2_session::stream*>(source->ptr);
        // `length` is the most nghttp2 will take now. If it is 16384 each time, a body of 40000
        // bytes goes as 16384, 16384 and 7232, and the third part reaches the end and sets EOF.
        auto count = std::min(length, out.body->size() - out.offered);
        out.offered += count;
        *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
        if (out.offered == out.body->size())
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(count);
    }

    // One DATA frame: its header, copied, and a view of the body part it carries. Frames of a
    // stream are sent in the order they were offered. No padding is ever chosen.
    static int send_body(nghttp2_session*, nghttp2_frame* frame, const std::uint8_t* header,
                         std::size_t length, nghttp2_data_source* source, void* user) {
        auto& session = self(user);
        auto& out = *static_cast<h2_session::stream*>(source->ptr);
        // The body view starts right after the header, so a padded frame could not be written this
        // way. Without an output to fill there is nowhere to put the frame.
        if (frame->data.padlen != 0 || session.filling_ == nullptr)
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        try {
            session.filling_->append({reinterpret_cast<const char*>(header), frame_header_size});
            session.filling_->append_view(out.body,
                                          std::string_view(*out.body).substr(out.framed, length));
        } catch (...) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
        // Moves on separately from `offered`, which already includes this part: for the second
        // 16384-byte frame `offered` is 32768 while the view must start at 16384.
        out.framed += length;
        return 0;
    }
};

h2_session::h2_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (int rv = nghttp2_session_callbacks_new(&callbacks); rv != 0)
        fail("Couldn't create the HTTP/2 callbacks", rv);
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, h2_callbacks::begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, h2_callbacks::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, h2_callbacks::frame_received);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, h2_callbacks::stream_closed);
    nghttp2_session_callbacks_set_send_data_callback(callbacks, h2_callbacks::send_body);
    // nghttp2 keeps `this` for the callbacks, so the session must stay at one address. It copies
    // the callback table, which can therefore be freed before the result is checked.
    int rv = nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    if (rv != 0)
        fail("Couldn't create the HTTP/2 session", rv);

    std::array<nghttp2_settings_entry, 3> settings{{
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, window_size},
        {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, frame_size},
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, static_cast<std::uint32_t>(max_open_streams)},
    }};
    rv = nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    // The setting above covers each stream's window but not the connection's, which is stream 0
    // here and has to be raised by itself.
    if (rv == 0)
        rv = nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                                   static_cast<std::int32_t>(window_size));
    if (rv != 0) {
        // The destructor does not run when a constructor throws, so the session is freed here.
        nghttp2_session_del(session_);
        fail("Couldn't start the HTTP/2 session", rv);
    }
}

h2_session::~h2_session() {
    nghttp2_session_del(session_);
}

void h2_session::receive(std::string_view bytes) {
    auto rv = nghttp2_session_mem_recv(
        session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (rv < 0)
        fail("HTTP/2 connection failed", static_cast<int>(rv));
}

std::vector<h2_session::incoming> h2_session::take_requests() {
    return std::exchange(ready_, {});
}

void h2_session::respond(std::int32_t stream_id, response&& answer) {
    auto found = streams_.find(stream_id);
    if (found == streams_.end() || found->second.answered)
        return;
    auto& out = found->second;
    // Marked and counted before submitting, so that stream_closed finds the flag whenever it takes
    // the count back. A second answer to the same stream stops at the check above.
    out.answered = true;
    ++answering_;

    auto status = std::to_string(answer.status);
    auto fields = wire_headers(answer);
    std::vector<nghttp2_nv> nv;
    nv.reserve(fields.size() + 1);
    // A named string, because the header entry keeps a pointer to it until the submit. HTTP/2
    // wants ":status" ahead of the ordinary fields.
    const std::string status_name = ":status";
    nv.push_back(header(status_name, status));
    for (const auto& [name, value] : fields)
        nv.push_back(header(name, value));

    nghttp2_data_provider provider{};
    // The pointer is used long after this call, for each DATA frame. Map nodes do not move when
    // other streams come and go, so it holds until this entry is erased.
    provider.source.ptr = &out;
    provider.read_callback = h2_callbacks::offer_body;
    // HEAD learns the length but gets no body; an empty body needs no DATA frame.
    bool with_body = out.asked.method != "HEAD" && !answer.body.empty();
    if (with_body)
        out.body = answer.body.share();
    int rv = nghttp2_submit_response(session_, stream_id, nv.data(), nv.size(),
                                     with_body ? &provider : nullptr);
    if (rv != 0)
        fail("Couldn't submit an HTTP/2 response", rv);
}

void h2_session::reset(std::int32_t stream_id) {
    auto found = streams_.find(stream_id);
    if (found == streams_.end() || found->second.answered)
        return;
    // A reset counts as an answer in progress too, until its frame is sent and the stream closes.
    found->second.answered = true;
    ++answering_;
    int rv =
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
    if (rv != 0)
        fail("Couldn't reset an HTTP/2 stream", rv);
}

void h2_session::take_output(h2_output& out) {
    filling_ = &out;
    // Clears `filling_` on the throwing path as well, so no pointer to the caller's output is left
    // behind.
    struct done_filling {
        h2_output*& filling;
        ~done_filling() { filling = nullptr; }
    } done{filling_};
    while (true) {
        const std::uint8_t* data = nullptr;
        // One frame per call, so frames and the DATA frames of send_body keep their order.
        auto length = nghttp2_session_mem_send(session_, &data);
        if (length < 0)
            fail("HTTP/2 connection failed", static_cast<int>(length));
        // Nothing can go now, though bodies held back by flow control may remain; a later call
        // resumes them after the client widens its window.
        if (length == 0)
            return;
        // `data` belongs to nghttp2 and lasts until the next send call, hence the copy.
        out.append({reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)});
    }
}

bool h2_session::alive() const noexcept {
    // Wanting to write is enough: a session done reading may still have frames queued for
    // take_output().
    return nghttp2_session_want_read(session_) != 0 || nghttp2_session_want_write(session_) != 0;
}

} // namespace telvanor::http
