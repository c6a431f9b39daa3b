#pragma once

#include <cstddef>

namespace telvanor::http {

// Bodies from this size on are worth giving their memory back to the system once sent.
inline constexpr std::size_t large_body = 1024 * 1024;

// Hands the free memory of the allocator's heaps back to the system. A large body has a
// mapping of its own that goes back when it is freed; what stays behind is the small
// change of serving it (frames, buffers, vectors) spread over the worker threads' heaps,
// which after a burst of concurrent scrapes adds up to megabytes the heaps would keep.
void return_freed_memory() noexcept;

} // namespace telvanor::http
