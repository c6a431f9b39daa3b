#pragma once

#include <functional>
#include <netinet/in.h>

namespace telvanor::test {

// 127.0.0.1:`port`, ready for bind or connect.
sockaddr_in loopback_address(unsigned short port);

// A blocking TCP socket connected to 127.0.0.1:`port`, or -1 (errno set) when nothing
// accepted it. `prepare` runs on the socket before it connects, for the options that only
// count from the handshake on (a small receive window, say).
int connect_to_loopback(unsigned short port, const std::function<void(int)>& prepare = {});

} // namespace telvanor::test
