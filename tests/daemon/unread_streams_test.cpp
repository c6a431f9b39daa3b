#include "support/loopback.hpp"
#include "support/process.hpp"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace telvanor::metrics {
namespace {

using namespace std::chrono_literals;
using test::child_process;
using test::temp_file;

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  const std::string& payload = "") {
    std::string out;
    auto length = static_cast<std::uint32_t>(payload.size());
    for (int shift : {16, 8, 0})
        out.push_back(static_cast<char>((length >> shift) & 0xff));
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(flags));
    for (int shift : {24, 16, 8, 0})
        out.push_back(static_cast<char>((stream >> shift) & 0xff));
    return out + payload;
}

// GET /metrics on `stream`, whole in one HEADERS frame that ends the request.
std::string get_metrics(std::uint32_t stream) {
    // :method GET, :scheme http (static table), :path and :authority as literals.
    return frame(1, 0x5, stream, "\x82\x86\x04\x08/metrics\x01\x09localhost");
}

long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// A connection whose reading side is as small as the system allows and is never read.
class unread_connection {
public:
    explicit unread_connection(unsigned short port)
        : fd_(test::connect_to_loopback(port, [](int fd) {
              int small = 4096;
              ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
              // A send the daemon does not take in gives up instead of hanging the test.
              timeval limit{60, 0};
              ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
          })) {}
    unread_connection(const unread_connection&) = delete;
    unread_connection& operator=(const unread_connection&) = delete;
    ~unread_connection() { ::close(fd_); }

    bool connected() const { return fd_ >= 0; }

    bool send_all(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Bytes sent that the daemon has not acknowledged yet.
    int unacknowledged() const {
        int queued = -1;
        ::ioctl(fd_, SIOCOUTQ, &queued);
        return queued;
    }

private:
    int fd_;
};

// A client asks for /metrics on tens of thousands of HTTP/2 streams and reads none of the
// answers. The daemon stays bounded in memory and answers other clients meanwhile.
TEST(Endpoint, AClientThatNeverReadsItsStreamsCostsBoundedMemory) {
    auto port = test::free_tcp_port();
    temp_file config("listener = \"127.0.0.1:" + std::to_string(port) + "\"\n[hosts]\n");
    child_process daemon({test::daemon_path(), "-vv", config.path()});
    ASSERT_TRUE(daemon.wait_for_output("Listening on", 60s)) << daemon.err();

    auto curl_health = [&] {
        child_process curl({"/usr/bin/env", "curl", "-s", "-S", "--max-time", "60", "-o",
                            "/dev/null", "-w", "%{http_code}",
                            "http://127.0.0.1:" + std::to_string(port) + "/health"});
        EXPECT_EQ(curl.wait_for(120s), 0) << curl.err();
        return curl.out();
    };
    // Warm up: the first scrapes create the metrics.
    for (int i = 0; i < 3; ++i)
        curl_health();
    [[maybe_unused]] auto before = rss_kib(daemon.pid());

    constexpr std::uint32_t streams = 20000;
    std::string flood = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0);
    for (std::uint32_t i = 0; i < streams; ++i)
        flood += get_metrics(2 * i + 1);
    unread_connection client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_all(flood));
    // Let what was sent reach the daemon and the daemon do what it will with it.
    for (int i = 0; i < 600 && client.unacknowledged() != 0; ++i)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(1s);

    EXPECT_EQ(curl_health(), "200");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (ASan keeps freed memory in quarantine: its RSS says nothing about what is held.)
    // Each stream answered and held costs a response body, a few KiB.
    EXPECT_LT(rss_kib(daemon.pid()) - before, 16 * 1024) << "KiB more than before";
#endif
    EXPECT_FALSE(daemon.wait_for(0ms).has_value()) << daemon.err();
}

} // namespace
} // namespace telvanor::metrics
