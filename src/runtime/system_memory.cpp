#include "runtime/system_memory.hpp"

#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace telvanor::runtime {

namespace {

constexpr std::size_t huge_page = 2 * 1024 * 1024;
constexpr std::size_t large = 2 * huge_page;
// Blocks from this size on get mappings of their own. Left to itself the C library raises
// the limit to the size of the largest block freed so far (up to 32 MiB), after which
// bodies of a few megabytes come from the heap and stay in the process once freed.
constexpr int own_mapping_from = 1024 * 1024;

} // namespace

void reserve_large(std::string& out, std::size_t capacity) {
    if (capacity < large) {
        out.reserve(capacity);
        return;
    }
    static const bool fixed_threshold = mallopt(M_MMAP_THRESHOLD, own_mapping_from) == 1;
    (void)fixed_threshold;
    if (capacity <= out.capacity())
        return;
    out.reserve(capacity);
    // The advice covers the whole huge pages inside the block; the edges keep small pages.
    // Advice the system does not take (huge pages switched off) changes nothing.
    auto begin = reinterpret_cast<std::uintptr_t>(out.data());
    auto first = (begin + huge_page - 1) & ~(huge_page - 1);
    auto last = (begin + out.capacity()) & ~(huge_page - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void release_unused_room(std::string& buffer) noexcept {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    // The terminating null after the characters stays on a page that is kept.
    auto first = (begin + buffer.size() + 1 + page - 1) & ~(page - 1);
    auto last = (begin + buffer.capacity() + 1) & ~(page - 1);
    if (last <= first)
        return;
    // The kernel's background collapse would otherwise fill the huge page the body ends in
    // again, zeros and all, a few seconds later.
    auto tail = first & ~(huge_page - 1);
    if (tail < begin)
        tail = (begin + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(tail), last - tail, MADV_NOHUGEPAGE);
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void return_free_memory() noexcept {
    ::malloc_trim(0);
}

} // namespace telvanor::runtime
