#include "runtime/task_memory.hpp"

#include <array>
#include <new>
#include <utility>

namespace telvanor::runtime {

namespace {

constexpr std::size_t granule = 64;
constexpr std::size_t largest_kept = 1024;
constexpr std::size_t size_classes = largest_kept / granule;
// Enough for every echo of 65,536 hosts that do not answer, three seconds' worth at one echo a
// second, in the one size class their tasks fall into.
constexpr std::size_t kept_per_class = 1 << 18;

struct free_block {
    free_block* next;
};

struct free_list {
    free_block* first = nullptr;
    std::size_t count = 0;
};

// Set once the thread's kept blocks are gone: a block freed later in the thread's end (by
// another thread-local object) goes straight back to the heap.
thread_local bool kept_gone = false;

// The thread's kept blocks, by size class; handed back to the heap when the thread ends.
class kept_blocks {
public:
    kept_blocks() = default;
    kept_blocks(const kept_blocks&) = delete;
    kept_blocks& operator=(const kept_blocks&) = delete;
    ~kept_blocks() {
        kept_gone = true;
        for (free_list& list : lists_)
            while (list.first != nullptr)
                ::operator delete(std::exchange(list.first, list.first->next));
    }

    void* take(std::size_t size_class) noexcept {
        free_list& list = lists_[size_class];
        if (list.first == nullptr)
            return nullptr;
        --list.count;
        return std::exchange(list.first, list.first->next);
    }

    bool keep(void* block, std::size_t size_class) noexcept {
        free_list& list = lists_[size_class];
        if (list.count == kept_per_class)
            return false;
        ++list.count;
        list.first = new (block) free_block{list.first};
        return true;
    }

private:
    std::array<free_list, size_classes> lists_{};
};

thread_local kept_blocks kept;

// 1..64 bytes are class 0, 65..128 class 1, and so on.
std::size_t class_of(std::size_t size) {
    return (size + granule - 1) / granule - 1;
}

} // namespace

void* allocate_task_memory(std::size_t size) {
    if (size == 0 || size > largest_kept || kept_gone)
        return ::operator new(size);
    const std::size_t size_class = class_of(size);
    if (void* block = kept.take(size_class))
        return block;
    return ::operator new((size_class + 1) * granule);
}

void free_task_memory(void* block, std::size_t size) noexcept {
    if (block == nullptr)
        return;
    if (size == 0 || size > largest_kept || kept_gone || !kept.keep(block, class_of(size)))
        ::operator delete(block);
}

} // namespace telvanor::runtime
