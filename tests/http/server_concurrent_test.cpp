/*
 * Runs the server in-process and talks to it from outside: through raw sockets where exact bytes
 * or connection state matter, and through curl, nghttp and h2load as child processes where a whole
 * protocol client is needed. Each test gets a fresh server from the fixture, whose test_handler
 * chooses by target between a body, an exception and an empty 404. The tests call run() to wait
 * for a client before they look at its output.
 */
#include "error/error.hpp"
#include "http/raw_client.hpp"
#include "support/local_server.hpp"
#include "support/process.hpp"
#include "support/substring_count.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace telvanor::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::child_process;
using test::count_of;
using test::raw_client;

// Works on its argument and locals alone, so calls from several workers at once need no lock.
response test_handler(const request& asked) {
    if (asked.target == "/hello")
        return response{200, {{"Content-Type", "text/plain"}, {"X-Test-Header", "Yes"}}, "hello"};
    // Thrown instead of returned as a status, so that the server is left without any response to
    // send.
    if (asked.target == "/boom")
        throw error("the handler failed");
    return response{404, {}, {}};
}

// An in-process server on a loopback port, with the handler above.
class Server : public testing::Test {
protected:
    std::string url(const std::string& path) const { return server_.url(path); }

    // Runs a client program to its end; its exit status.
    static int run(child_process& client) {
        // A client that runs out of time records a failure here and yields -1, which also fails a
        // caller's check for status 0.
        auto status = client.wait_for(120s);
        EXPECT_TRUE(status.has_value()) << "the client never finished";
        return status.value_or(-1);
    }

    // Declared before port_, because members are initialised in this order and port_ asks the
    // server for its port.
    test::local_server server_{test_handler};
    const unsigned short port_ = server_.port();
};

TEST_F(Server, ServesHttp10) {
    // With -i curl writes the response head to its standard output too, so out() holds the status
    // line at its start and the body at its end.
    child_process curl({"/usr/bin/env", "curl", "-s", "-i", "--http1.0", url("/hello")});
    ASSERT_EQ(run(curl), 0) << curl.err();
    EXPECT_TRUE(curl.out().starts_with("HTTP/1.0 200 OK\r\n")) << curl.out();
    EXPECT_TRUE(curl.out().ends_with("\r\n\r\nhello")) << curl.out();
}

TEST_F(Server, ServesTwoHttp11RequestsOnOneConnection) {
    child_process curl({"/usr/bin/env", "curl", "-s", "-v", url("/hello"), url("/nothing")});
    ASSERT_EQ(run(curl), 0) << curl.err();
    // The 404 has an empty body, so both responses together print just "hello"; the heads go to
    // standard error because of -v.
    EXPECT_EQ(curl.out(), "hello");
    EXPECT_NE(curl.err().find("Re-using existing connection"), std::string::npos) << curl.err();
    EXPECT_NE(curl.err().find("< HTTP/1.1 404 Not Found"), std::string::npos) << curl.err();
}

TEST_F(Server, AnswersPipelinedRequestsInOrderWithLowerCaseNamesAndNoBodyForHead) {
    raw_client client(port_);
    // All three requests go out in one send, so the later ones can be waiting while the first is
    // answered. The HEAD answer announces 5 bytes but sends none, so the next status line follows
    // its blank line directly. "Connection: close" on the last request is what lets read_to_end()
    // return.
    client.send("HEAD /hello HTTP/1.1\r\nHost: t\r\n\r\n"
                "GET /nothing HTTP/1.1\r\nHost: t\r\n\r\n"
                "GET /hello HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.read_to_end(),
              "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nx-test-header: Yes\r\n"
              "content-length: 5\r\n\r\n"
              "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n"
              "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nx-test-header: Yes\r\n"
              "content-length: 5\r\nconnection: close\r\n\r\nhello");
}

TEST_F(Server, AFailingHandlerClosesTheHttp1ConnectionWithoutAnswer) {
    raw_client client(port_);
    // The second request would be answered if the connection outlived the failure, so the empty
    // result covers both.
    client.send("GET /boom HTTP/1.1\r\nHost: t\r\n\r\nGET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_EQ(client.read_to_end(), "");
}

TEST_F(Server, ServesHttp2WithPriorKnowledge) {
    child_process curl(
        {"/usr/bin/env", "curl", "-s", "-i", "--http2-prior-knowledge", url("/hello")});
    ASSERT_EQ(run(curl), 0) << curl.err();
    EXPECT_TRUE(curl.out().starts_with("HTTP/2 200")) << curl.out();
    EXPECT_NE(curl.out().find("x-test-header: Yes\r\n"), std::string::npos) << curl.out();
    EXPECT_TRUE(curl.out().ends_with("\r\n\r\nhello")) << curl.out();

    // -I sends a HEAD request: the length must be there, and nothing may follow the blank line.
    child_process head(
        {"/usr/bin/env", "curl", "-s", "-I", "--http2-prior-knowledge", url("/hello")});
    ASSERT_EQ(run(head), 0) << head.err();
    EXPECT_NE(head.out().find("content-length: 5\r\n"), std::string::npos) << head.out();
    EXPECT_TRUE(head.out().ends_with("\r\n\r\n")) << head.out();
}

TEST_F(Server, ServesConcurrentHttp2StreamsOnOneConnection) {
    // -m 8 requests the URL eight times over the one connection, and -n discards the bodies, so
    // the output is the frame trace that the counts below rely on.
    child_process nghttp({"/usr/bin/env", "nghttp", "-v", "-n", "-m", "8", url("/hello")});
    ASSERT_EQ(run(nghttp), 0) << nghttp.err();
    const auto& out = nghttp.out();
    EXPECT_EQ(count_of(out, ":status: 200"), 8u) << out;
    EXPECT_EQ(count_of(out, "send HEADERS frame"), 8u) << out;
    // The server's announced limits: a window of 1048576 bytes (1 MiB) for each stream and 1024
    // streams at once.
    EXPECT_NE(out.find("SETTINGS_INITIAL_WINDOW_SIZE(0x04):1048576"), std::string::npos) << out;
    EXPECT_NE(out.find("SETTINGS_MAX_CONCURRENT_STREAMS(0x03):1024"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "RST_STREAM"), 0u) << out;
}

TEST_F(Server, AFailingHandlerResetsOnlyItsHttp2Stream) {
    child_process nghttp({"/usr/bin/env", "nghttp", "-v", url("/boom"), url("/hello")});
    // The exit status is not checked; the frame trace decides. One reset, one 200 and no GOAWAY
    // show that the connection survived the failed stream.
    run(nghttp);
    const auto& out = nghttp.out();
    EXPECT_EQ(count_of(out, "recv RST_STREAM frame"), 1u) << out;
    EXPECT_NE(out.find("error_code=INTERNAL_ERROR(0x02)"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, ":status: 200"), 1u) << out;
    EXPECT_NE(out.find("hello"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "recv GOAWAY"), 0u) << out;
}

// Streams of several connections answered by both workers at once, half of them reset.
TEST_F(Server, ConcurrentHttp2LoadKeepsEveryOtherStreamWhole) {
    // h2load takes the two URLs in turn, so each of the 4 connections sends 100 requests, 50 to
    // each URL. That makes 200 successes and 200 resets, with up to 10 streams open per
    // connection.
    child_process h2load({"/usr/bin/env", "h2load", "-n", "400", "-c", "4", "-m", "10",
                          url("/hello"), url("/boom")});
    ASSERT_EQ(run(h2load), 0) << h2load.err();
    const auto& out = h2load.out();
    EXPECT_NE(out.find("requests: 400 total, 400 started, 400 done, 200 succeeded, 200 failed, "
                       "200 errored, 0 timeout"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("status codes: 200 2xx"), std::string::npos) << out;
}

// A thousand streams open at once on one connection: every one is answered, none refused,
// though at most four answers of the connection are under way at any time.
TEST_F(Server, AThousandConcurrentStreamsOnOneConnectionAreAllAnswered) {
    // 1000 streams at once stay below the 1024 that the server announces, so the client is free to
    // open them all.
    child_process h2load(
        {"/usr/bin/env", "h2load", "-n", "2000", "-c", "1", "-m", "1000", url("/hello")});
    ASSERT_EQ(run(h2load), 0) << h2load.err();
    const auto& out = h2load.out();
    EXPECT_NE(out.find("requests: 2000 total, 2000 started, 2000 done, 2000 succeeded, 0 failed, "
                       "0 errored, 0 timeout"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("status codes: 2000 2xx"), std::string::npos) << out;
}

TEST_F(Server, IdleConnectionsDelayNoOtherClient) {
    // Three clients stall at different points: before any byte, inside a preface that leaves the
    // protocol undecided, and in the middle of a request head. All stay open while the curl
    // clients run.
    raw_client silent(port_);
    raw_client half_preface(port_);
    half_preface.send("PRI * HTTP/2.0\r\n");
    raw_client half_request(port_);
    half_request.send("GET /hello HTTP/1.1\r\nHost:");

    child_process h1({"/usr/bin/env", "curl", "-s", url("/hello")});
    child_process h2({"/usr/bin/env", "curl", "-s", "--http2-prior-knowledge", url("/hello")});
    ASSERT_EQ(run(h1), 0) << h1.err();
    ASSERT_EQ(run(h2), 0) << h2.err();
    EXPECT_EQ(h1.out(), "hello");
    EXPECT_EQ(h2.out(), "hello");
    EXPECT_FALSE(silent.closed_by_server());
    EXPECT_FALSE(half_preface.closed_by_server());
    EXPECT_FALSE(half_request.closed_by_server());

    // The half request is still served once it is complete.
    half_request.send(" t\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(half_request.read_to_end().ends_with("\r\n\r\nhello"));
}

TEST_F(Server, CancellationEndsTheAcceptLoopButNotItsConnections) {
    raw_client open(port_);
    open.send("GET /hello HTTP/1.1\r\nHost: t\r\n\r\n");
    // The answer is 89 bytes long: 84 of head (17 + 26 + 20 + 19 + 2) and 5 of body. Reading by
    // count is needed because the connection stays open, and having the answer proves it was
    // accepted before the loop is stopped.
    auto first = open.read_exactly(89);
    ASSERT_TRUE(first.ends_with("hello")) << first;

    server_.stop_accepting();
    auto& ended = server_.ended();
    // Waiting with a limit first keeps get() from blocking forever if the loop does not end.
    ASSERT_EQ(ended.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(ended.get(), asio::error::operation_aborted);

    open.send("GET /hello HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(open.read_to_end().ends_with("\r\n\r\nhello"));
}

} // namespace
} // namespace telvanor::http
