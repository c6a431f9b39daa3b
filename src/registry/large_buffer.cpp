#include "registry/large_buffer.hpp"

#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>

namespace telvanor::registry {

namespace {

constexpr std::size_t huge_page = 2 * 1024 * 1024;
constexpr std::size_t large = 2 * huge_page;
// With the C library's allocator (the daemon has mimalloc instead, outside the sanitizer
// builds), blocks from this size on get mappings of their own. Left to itself it raises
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

} // namespace telvanor::registry
