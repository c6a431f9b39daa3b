/*
 * Drives the server's HTTP/2 session against an nghttp2 client session, both in memory and without
 * sockets. The client records headers, bodies, resets and settings in its callbacks, and exchange
 * carries bytes between the two until both are quiet. A typical test submits requests, exchanges,
 * takes the parsed requests from the server, answers or resets them by stream id, and exchanges
 * again before it looks at the client's records. Submitting or responding alone delivers nothing
 * to the other side.
 */
#include "error/error.hpp"
#include "http/h2_session.hpp"

#include <array>
#include <gtest/gtest.h>
#include <map>
#include <nghttp2/nghttp2.h>
#include <string>
#include <vector>

namespace telvanor::http {
namespace {

// A client session in memory, recording what the server says.
class client {
public:
    // What the client saw of one stream. closed is set however the stream ends, reset only when an
    // RST_STREAM frame arrives, so a stream that finished normally is closed but not reset.
    struct stream_seen {
        std::map<std::string, std::string> headers;
        std::string body;
        bool closed = false;
        std::uint32_t reset_code = 0;
        bool reset = false;
    };

    // With `assumed_streams`, the client takes the server to allow that many concurrent
    // streams until the server's SETTINGS say otherwise (nghttp2 assumes 100).
    explicit client(std::uint32_t assumed_streams = 0) {
        nghttp2_option* option = nullptr;
        nghttp2_option_new(&option);
        if (assumed_streams != 0)
            nghttp2_option_set_peer_max_concurrent_streams(option, assumed_streams);
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
        // The session keeps this pointer and passes it to each callback, so a client has to stay
        // at one address for as long as it lives.
        nghttp2_session_client_new2(&session_, callbacks, this, option);
        // nghttp2 copies the callbacks and options while it creates the session, so both can go at
        // once.
        nghttp2_session_callbacks_del(callbacks);
        nghttp2_option_del(option);
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    }
    ~client() { nghttp2_session_del(session_); }

    // Queues a request without a body, which ends the client's half of the stream straight away,
    // and returns the new stream id. The bytes leave only with the next output().
    std::int32_t request(const std::string& method, const std::string& path,
                         std::vector<std::pair<std::string, std::string>> extra = {}) {
        std::vector<std::pair<std::string, std::string>> fields{
            {{":method", method}, {":path", path}, {":scheme", "http"}, {":authority", "test"}}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        // These entries only point into fields, which must therefore outlive the submit call;
        // without the no-copy flags nghttp2 makes its own copies there.
        std::vector<nghttp2_nv> nv;
        for (auto& [n, v] : fields)
            nv.push_back({reinterpret_cast<std::uint8_t*>(n.data()),
                          reinterpret_cast<std::uint8_t*>(v.data()), n.size(), v.size(),
                          NGHTTP2_NV_FLAG_NONE});
        return nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), nullptr, nullptr);
    }

    void cancel(std::int32_t id) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
    }

    std::string output() {
        std::string out;
        const std::uint8_t* data = nullptr;
        // Each piece is valid only until the next call, so it is copied out at once. A result of 0
        // means that nothing is left to send.
        while (auto n = nghttp2_session_mem_send(session_, &data))
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        return out;
    }

    void input(const std::string& bytes) {
        // A protocol error gives a negative result and fails here. The assertion returns from
        // input() only, so the calling test carries on.
        ASSERT_EQ(nghttp2_session_mem_recv(
                      session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Indexing an id for which nothing was recorded creates a blank entry, so the tests can look
    // at a stream before anything has arrived on it.
    std::map<std::int32_t, stream_seen> streams;
    std::map<std::int32_t, std::uint32_t> settings;
    // Sum of the window updates for stream 0, which stands for the connection as a whole.
    std::int32_t connection_window_increment = 0;
    int pings = 0;

private:
    static client& self(void* user) { return *static_cast<client*>(user); }
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t nlen, const std::uint8_t* value, std::size_t vlen,
                         std::uint8_t, void* user) {
        // A repeated name overwrites the earlier value, so the map shows only the last one.
        self(user)
            .streams[frame->hd.stream_id]
            .headers[std::string(reinterpret_cast<const char*>(name), nlen)] =
            std::string(reinterpret_cast<const char*>(value), vlen);
        return 0;
    }
    static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                       std::size_t len, void* user) {
        // A body arrives in several chunks, so they are joined in order of arrival.
        self(user).streams[id].body.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }
    static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto& c = self(user);
        // An acknowledgement only confirms the client's own settings and carries no values.
        if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK))
            for (std::size_t i = 0; i < frame->settings.niv; ++i)
                c.settings[frame->settings.iv[i].settings_id] = frame->settings.iv[i].value;
        if (frame->hd.type == NGHTTP2_WINDOW_UPDATE && frame->hd.stream_id == 0)
            c.connection_window_increment += frame->window_update.window_size_increment;
        // Replies to the client's own pings have the ACK flag and are not counted.
        if (frame->hd.type == NGHTTP2_PING && !(frame->hd.flags & NGHTTP2_FLAG_ACK))
            ++c.pings;
        if (frame->hd.type == NGHTTP2_RST_STREAM) {
            c.streams[frame->hd.stream_id].reset = true;
            c.streams[frame->hd.stream_id].reset_code = frame->rst_stream.error_code;
        }
        return 0;
    }
    static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
        self(user).streams[id].closed = true;
        return 0;
    }

    nghttp2_session* session_ = nullptr;
};

std::string joined(const h2_output& out) {
    std::string bytes;
    for (auto piece : out.pieces())
        bytes.append(piece);
    return bytes;
}

// Moves bytes both ways until neither side has anything more to say.
void exchange(client& c, h2_session& server) {
    // The client speaks first in each round and the server's reply is delivered in the same one.
    // The cap turns two sessions that keep answering each other into a failure instead of a hang.
    for (int round = 0; round < 100; ++round) {
        std::string up = c.output();
        if (!up.empty())
            server.receive(up);
        h2_output output;
        server.take_output(output);
        std::string down = joined(output);
        // Both must be silent in the same round: a silent server may just have received bytes
        // whose effects show up later.
        if (up.empty() && down.empty())
            return;
        if (!down.empty())
            c.input(down);
    }
    FAIL() << "the sessions never went quiet";
}

// Each test starts with the handshake done, so the client already knows the server's settings,
// including the stream limit.
class H2Session : public testing::Test {
protected:
    // The client session starts its output with the preface.
    void SetUp() override { exchange(peer, server); }

    client peer;
    h2_session server;
};

TEST_F(H2Session, AnnouncesItsWindowsFrameSizeAndStreamLimit) {
    // The whole map is compared, so an additional setting would fail the test too.
    EXPECT_EQ(peer.settings, (std::map<std::int32_t, std::uint32_t>{
                                 {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1024},
                                 {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1048576},
                                 {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 16384}}));
    // A connection's window starts at 65535 and SETTINGS cannot change it, so the server has to
    // raise it with window updates: 1048576 - 65535 = 983041.
    EXPECT_EQ(65535 + peer.connection_window_increment, 1048576);
    EXPECT_EQ(peer.pings, 0);
    EXPECT_TRUE(server.alive());
}

TEST_F(H2Session, AnswersConcurrentStreamsInAnyOrder) {
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(peer.request("GET", "/s" + std::to_string(i) + "?q"));
    exchange(peer, server);
    auto asked = server.take_requests();
    ASSERT_EQ(asked.size(), 5u);
    // Requests are handed over once; a second call must not repeat them.
    EXPECT_TRUE(server.take_requests().empty());
    // Answer last first: streams are independent of each other.
    for (auto it = asked.rbegin(); it != asked.rend(); ++it) {
        EXPECT_EQ(it->asked.method, "GET");
        server.respond(
            it->stream_id,
            response{200, {{"Content-Type", "text/plain"}}, "body of " + it->asked.target});
    }
    exchange(peer, server);
    for (int i = 0; i < 5; ++i) {
        const auto& seen = peer.streams[ids[static_cast<std::size_t>(i)]];
        EXPECT_TRUE(seen.closed);
        EXPECT_FALSE(seen.reset);
        EXPECT_EQ(seen.headers.at(":status"), "200");
        // The response was given "Content-Type", but HTTP/2 field names are lower case on the
        // wire. The content-length checked below was not given at all; the session adds it.
        EXPECT_EQ(seen.headers.at("content-type"), "text/plain");
        EXPECT_EQ(seen.body, "body of /s" + std::to_string(i) + "?q");
        EXPECT_EQ(seen.headers.at("content-length"), std::to_string(seen.body.size()));
    }
}

// A client whose streams never finish cannot make the server hold more than the limit, even
// one that opens them before it has heard the limit; once one of them ends, a new stream is
// taken again.
TEST(H2SessionLimit, StreamsOpenedBeyondTheLimitAreRefused) {
    const auto limit = static_cast<int>(h2_session::max_open_streams);
    // Assuming five streams too many makes the client send them all before it has read the
    // server's SETTINGS. The fixture would not do here, since its handshake tells the client the
    // real limit and nghttp2 would then hold the surplus back.
    client peer(h2_session::max_open_streams + 5);
    h2_session server;
    std::vector<std::int32_t> ids;
    for (int i = 0; i < limit + 5; ++i)
        ids.push_back(peer.request("GET", "/s" + std::to_string(i)));
    exchange(peer, server);
    auto asked = server.take_requests();
    ASSERT_EQ(asked.size(), h2_session::max_open_streams);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& seen = peer.streams[ids[i]];
        // Stream ids rise in the order of the requests, so the first ones are accepted and the
        // last five refused. REFUSED_STREAM tells a client that the request was not processed and
        // may be sent again.
        if (i < h2_session::max_open_streams) {
            EXPECT_FALSE(seen.reset) << i;
            EXPECT_EQ(asked[i].stream_id, ids[i]);
        } else {
            EXPECT_TRUE(seen.reset) << i;
            EXPECT_EQ(seen.reset_code, NGHTTP2_REFUSED_STREAM) << i;
        }
    }

    // Answering one stream ends it and frees a single place, enough for /after although all the
    // others are still open.
    server.respond(asked.front().stream_id, response{200, {}, "done"});
    exchange(peer, server);
    EXPECT_EQ(peer.streams[asked.front().stream_id].body, "done");
    auto next = peer.request("GET", "/after");
    exchange(peer, server);
    auto taken = server.take_requests();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken.front().stream_id, next);
    EXPECT_FALSE(peer.streams[next].reset);
}

TEST_F(H2Session, AResetEndsOnlyItsStream) {
    auto failing = peer.request("GET", "/boom");
    auto fine = peer.request("GET", "/fine");
    exchange(peer, server);
    for (const auto& in : server.take_requests()) {
        if (in.asked.target == "/boom")
            server.reset(in.stream_id);
        else
            server.respond(in.stream_id, response{200, {}, "ok"});
    }
    exchange(peer, server);
    EXPECT_TRUE(peer.streams[failing].reset);
    EXPECT_EQ(peer.streams[failing].reset_code, static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR));
    EXPECT_EQ(peer.streams[fine].headers.at(":status"), "200");
    EXPECT_EQ(peer.streams[fine].body, "ok");

    // The connection goes on.
    auto later = peer.request("GET", "/later");
    exchange(peer, server);
    auto asked = server.take_requests();
    ASSERT_EQ(asked.size(), 1u);
    // An answer without a body must still end the stream, as the closed check below confirms.
    server.respond(asked[0].stream_id, response{404, {}, {}});
    exchange(peer, server);
    EXPECT_EQ(peer.streams[later].headers.at(":status"), "404");
    EXPECT_TRUE(peer.streams[later].closed);
}

TEST_F(H2Session, HeadLearnsTheLengthButGetsNoBody) {
    auto id = peer.request("HEAD", "/metrics");
    exchange(peer, server);
    auto asked = server.take_requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].asked.method, "HEAD");
    // The handler may answer HEAD just as it answers GET: the session takes the length from the 12
    // bytes and sends none of them.
    server.respond(id, response{200, {}, "twelve bytes"});
    exchange(peer, server);
    EXPECT_EQ(peer.streams[id].headers.at("content-length"), "12");
    EXPECT_EQ(peer.streams[id].body, "");
    EXPECT_TRUE(peer.streams[id].closed);
}

TEST_F(H2Session, ABodyLargerThanAFrameArrivesWhole) {
    auto id = peer.request("GET", "/big");
    exchange(peer, server);
    ASSERT_EQ(server.take_requests().size(), 1u);
    // With frames of at most 16384 bytes this takes at least seven: six full ones carry 98304 and
    // leave 1696. It also exceeds the client's default window of 65535, so the rest can flow only
    // after the client's window updates, which exchange carries.
    std::string big(100000, 'x');
    server.respond(id, response{200, {}, big});
    exchange(peer, server);
    EXPECT_EQ(peer.streams[id].body, big);
}

TEST_F(H2Session, SendsTheBodyFromWhereTheHandlerLeftItWithoutCopying) {
    auto id = peer.request("GET", "/big");
    exchange(peer, server);
    ASSERT_EQ(server.take_requests().size(), 1u);
    // 40000 bytes need several frames but fit into the client's default window of 65535, so a
    // single take_output can yield the whole body.
    std::string big(40000, 'x');
    big[0] = 'a';
    big.back() = 'z';
    const std::string expected = big;
    // Moving a string this long hands over its heap buffer, so the address still identifies the
    // body after respond. The copy in expected is what gets compared, because big is no longer
    // usable then.
    const char* const first = big.data();
    server.respond(id, response{200, {}, std::move(big)});

    // Every DATA payload is a view into the body's own bytes, right behind its frame header.
    h2_output output;
    // Taken directly rather than through exchange, which would flatten the pieces and lose their
    // addresses.
    server.take_output(output);
    // Serves both as the bytes seen so far and as the offset where the next piece must start, so a
    // gap, overlap or swap fails. Full frames would put the pieces at 0, 16384 and 32768.
    std::size_t viewed = 0;
    for (auto piece : output.pieces())
        if (piece.data() >= first && piece.data() < first + expected.size()) {
            EXPECT_EQ(piece.data(), first + viewed);
            viewed += piece.size();
        }
    EXPECT_EQ(viewed, expected.size());
    // These bytes have already left the server, so exchange cannot deliver them and the test has
    // to pass them on itself.
    peer.input(joined(output));
    exchange(peer, server);
    EXPECT_EQ(peer.streams[id].body, expected);
    EXPECT_EQ(peer.streams[id].headers.at("content-length"), "40000");
}

TEST_F(H2Session, HandsAcceptEncodingAndAcceptToTheHandler) {
    peer.request("GET", "/metrics",
                 {{"accept-encoding", "gzip"},
                  {"accept", "application/vnd.google.protobuf;q=0.5"},
                  {"accept-encoding", "br"},
                  {"accept", "text/plain"}});
    peer.request("GET", "/metrics");
    exchange(peer, server);
    auto asked = server.take_requests();
    ASSERT_EQ(asked.size(), 2u);
    // Repeated fields are joined with ", " in order of arrival, even with another field between
    // them; an absent field reads as empty.
    EXPECT_EQ(asked[0].asked.accept_encoding, "gzip, br");
    EXPECT_EQ(asked[0].asked.accept, "application/vnd.google.protobuf;q=0.5, text/plain");
    EXPECT_EQ(asked[1].asked.accept_encoding, "");
    EXPECT_EQ(asked[1].asked.accept, "");
}

TEST_F(H2Session, AStreamTheClientCancelledIsNotAnswered) {
    auto gone = peer.request("GET", "/gone");
    exchange(peer, server);
    auto asked = server.take_requests();
    ASSERT_EQ(asked.size(), 1u);
    peer.cancel(gone);
    exchange(peer, server);
    // The handler still holds the id of a stream that has ended. Its late answer must be dropped
    // without an exception, and the connection must still serve /next.
    server.respond(asked[0].stream_id, response{200, {}, "late"});
    exchange(peer, server);
    EXPECT_EQ(peer.streams[gone].headers.count(":status"), 0u);
    EXPECT_EQ(peer.streams[gone].body, "");

    auto next = peer.request("GET", "/next");
    exchange(peer, server);
    asked = server.take_requests();
    ASSERT_EQ(asked.size(), 1u);
    server.respond(asked[0].stream_id, response{200, {}, "on time"});
    exchange(peer, server);
    EXPECT_EQ(peer.streams[next].body, "on time");
}

TEST(H2SessionPreface, AWrongPrefaceEndsTheConnection) {
    h2_session server;
    // A correct preface has SM in place of XX. The length is the same 24 bytes, so the content is
    // what gets refused, not a preface that is still incomplete.
    EXPECT_THROW(server.receive("PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n"), error);
}

} // namespace
} // namespace telvanor::http
