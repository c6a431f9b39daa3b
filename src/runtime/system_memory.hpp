#pragma once

#include <cstddef>
#include <string>

namespace telvanor::runtime {

// Makes room for `capacity` characters in `out`. Room of a scrape's size (megabytes to
// hundreds of them) is a mapping of its own, backed by huge pages where the system allows
// them: touching fresh memory one 4 KiB page at a time costs more than writing the text
// into it, and a mapping of its own goes back to the system as soon as the body is freed.
void reserve_large(std::string& out, std::size_t capacity);

// Gives the system back the pages of `buffer`'s room beyond its characters, keeping the room
// itself: a kept buffer then holds as much memory as the body last written into it, and no
// more. With huge pages the last page written is 2 MiB, most of it past the body's end, and
// which buffer a burst of concurrent scrapes leaves kept decides where that page falls; the
// released tail is written again only by a larger body.
void release_unused_room(std::string& buffer) noexcept;

// Hands the memory that the allocator holds free, in any thread's heap, back to the system.
void return_free_memory() noexcept;

} // namespace telvanor::runtime
