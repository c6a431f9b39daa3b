#include "metrics/scrape_body.hpp"

#include <cstdint>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace telvanor::metrics {

namespace {

constexpr std::size_t huge_page = 2 * 1024 * 1024;

std::mutex kept_mutex;
std::string kept; // guarded by kept_mutex

} // namespace

std::string take_body_buffer(std::size_t capacity) {
    std::string buffer;
    {
        std::scoped_lock lock(kept_mutex);
        buffer.swap(kept);
    }
    buffer.clear();
    reserve_large(buffer, capacity);
    return buffer;
}

http::body seal_body(std::string&& text) {
    return std::shared_ptr<const std::string>(new std::string(std::move(text)),
                                              [](std::string* sent) {
                                                  give_back_body(std::move(*sent));
                                                  delete sent;
                                              });
}

void give_back_body(std::string&& body) noexcept {
    if (body.capacity() < large_body)
        return;
    std::string dropped = std::move(body);
    {
        std::scoped_lock lock(kept_mutex);
        // Only the buffer that is kept is trimmed, and before another scrape can take it.
        if (kept.capacity() < dropped.capacity()) {
            release_unused_room(dropped);
            kept.swap(dropped);
        }
    }
    if (dropped.capacity() >= large_body) {
        dropped = std::string();
        return_free_memory();
    }
}

void reserve_large(std::string& out, std::size_t capacity) {
    if (capacity <= out.capacity())
        return;
    out.reserve(capacity);
    if (capacity < 2 * huge_page)
        return;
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

} // namespace telvanor::metrics
