#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace telvanor::http {

// Bodies from this size on are a scrape's: megabytes to hundreds of them.
inline constexpr std::size_t large_body = 1024 * 1024;

// Writing a body of that size into fresh memory costs more than rendering it: every page is
// faulted in and cleared first (on a virtual machine, backed by the host first as well). So
// the buffer of one large body is kept from one response to the next, and a handler renders
// into `take_body_buffer()`, which is empty and, when a kept buffer is free, has its room.
// Concurrent responses that find no kept buffer use memory of their own, which goes back to
// the system when they are sent.
std::string take_body_buffer();

// Called with a body once it is sent. The largest buffer is kept; any other large one is
// freed, and this thread's free memory is handed back to the system: after a burst
// of concurrent scrapes, the small change of serving them (frames, buffers, snapshots) would
// otherwise stay in the process as megabytes.
void give_back_body(std::string&& body) noexcept;

// A body to be shared by the frames that carry it; it is given back once the last is sent.
std::shared_ptr<const std::string> shared_body(std::string&& body);

} // namespace telvanor::http
