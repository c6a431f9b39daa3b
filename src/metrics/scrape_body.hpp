#pragma once

#include "http/message.hpp"

#include <cstddef>
#include <string>

namespace telvanor::metrics {

// The memory of scrape bodies, from the buffer a body is written into to the moment the last
// frame that carries it has gone out.
//
// Writing a body of megabytes into fresh memory costs more than rendering it: every page is
// faulted in and cleared first (on a virtual machine, backed by the host first as well). So
// the buffer of one large body is kept from one scrape to the next, and a scrape writes into
// `take_body_buffer()`, which is empty and, when the kept buffer is free, has its room.
// Concurrent scrapes that find no kept buffer use memory of their own, which goes back to the
// system once they are sent.

// Bodies from this size on are a scrape's.
inline constexpr std::size_t large_body = 1024 * 1024;

// An empty buffer with room for at least `capacity` characters.
std::string take_body_buffer(std::size_t capacity = 0);

// `text` as a response body: when its last holder lets go, it is given back.
http::body seal_body(std::string&& text);

// Called with a body once it is sent or not needed. The largest buffer is kept; any
// other large one is freed, and this thread's free memory is handed back to the system: after
// a burst of concurrent scrapes, the small change of serving them (frames, buffers, snapshots)
// would otherwise stay in the process as megabytes.
void give_back_body(std::string&& body) noexcept;

// Makes room for `capacity` characters in `out`. Room of a scrape's size is a mapping of its
// own (the process sets the allocator's mapping threshold below it), backed by huge pages
// where the system allows them: touching fresh memory one 4 KiB page at a time costs more
// than writing the text into it, and a mapping of its own goes back to the system as soon as
// the body is freed.
void reserve_large(std::string& out, std::size_t capacity);

// Gives the system back the pages of `buffer`'s room beyond its characters, keeping the room
// itself: a kept buffer then holds as much memory as the body last written into it, and no
// more. With huge pages the last page written is 2 MiB, most of it past the body's end, and
// which buffer a burst of concurrent scrapes leaves kept decides where that page falls; the
// released tail is written again only by a larger body.
void release_unused_room(std::string& buffer) noexcept;

// Hands the memory that the allocator holds free, in any thread's heap, back to the system.
// What a scrape allocated is freed on the thread that sent it, but stays with the thread that
// allocated it until that thread collects it: an idle scrape thread calls this.
void return_free_memory() noexcept;

} // namespace telvanor::metrics
