#pragma once

// Placeholder: the ICMP echo client. The public operations below are fixed; the
// implementation is to be written.
//
// namespace telvanor::echo {
//   struct reply { std::chrono::nanoseconds round_trip; };
//   struct no_reply {};
//   using outcome = std::variant<reply, no_reply, telvanor::error>;
//
//   class client {               // shared handle: copies refer to the same sockets
//   public:
//       // Opens the raw ICMP and ICMPv6 sockets on `ex` and starts reading replies there.
//       // Throws telvanor::error ("io error: Os { ... }") only when neither socket opens.
//       static client create(boost::asio::any_io_executor ex);
//   };
//   class chain {                // one destination; used by one task at a time
//   public:
//       chain(client c, boost::asio::ip::address destination);
//       chain& set_timeout(std::chrono::nanoseconds timeout);
//       std::optional<std::chrono::nanoseconds> timeout() const;
//       pending send();          // never waits, never throws
//   };
//   class pending {              // move-only; releasing it drops the echo from the outstanding set
//   public:
//       boost::asio::awaitable<outcome> wait();   // writes the request on first await
//   };
// }
