#pragma once

namespace telvanor::runtime {

// Hands the memory that the calling thread's allocator holds free back to the system. The
// daemon allocates with mimalloc, which keeps each thread's freed memory with that thread
// until the thread itself collects it; builds without it (the sanitizers', the tests') use the
// C library's allocator, whose free memory in any of its heaps is trimmed instead.
void return_free_memory() noexcept;

} // namespace telvanor::runtime
