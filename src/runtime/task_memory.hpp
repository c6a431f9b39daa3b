#pragma once

#include <cstddef>
#include <new>

namespace telvanor::runtime {

// Memory for what every echo makes and soon lets go: its task's frame, its waiting state, the
// timer and socket operations it waits on. A freed block is kept by the thread that frees it,
// for the next block of its size that thread asks for, so that after the first ticks an echo
// costs no call into the allocator. The ticks of thousands of hosts fall together, so the
// blocks kept are as many as were in use at once (up to a bound per thread and size), and they
// stay with the thread until it ends. Blocks above 1 KiB come from the heap each time.
void* allocate_task_memory(std::size_t size);
void free_task_memory(void* block, std::size_t size) noexcept;

// The same memory for containers, shared pointers and asynchronous operations.
template <typename T> class task_memory_allocator {
public:
    using value_type = T;

    task_memory_allocator() noexcept = default;
    template <typename U> task_memory_allocator(const task_memory_allocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        return static_cast<T*>(allocate_task_memory(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept { free_task_memory(block, n * sizeof(T)); }

    template <typename U> bool operator==(const task_memory_allocator<U>&) const noexcept {
        return true;
    }
};

} // namespace telvanor::runtime
