/*
 * Keeps at most one body buffer for reuse by any thread. take_body_buffer swaps it out, and
 * give_back_body, which the deleter in shared_body calls, swaps a larger one in.
 */
#include "http/body_buffers.hpp"

#include "runtime/system_memory.hpp"

#include <mutex>

namespace telvanor::http {

namespace {

std::mutex kept_mutex;
std::string kept; // guarded by kept_mutex

} // namespace

std::string take_body_buffer() {
    std::string buffer;
    {
        std::scoped_lock lock(kept_mutex);
        buffer.swap(kept);
    }
    // The kept string may still hold an earlier body; clear drops the text but leaves the
    // capacity.
    buffer.clear();
    return buffer;
}

void give_back_body(std::string&& body) noexcept {
    if (body.capacity() < large_body)
        return;
    std::string dropped = std::move(body);
    {
        std::scoped_lock lock(kept_mutex);
        // Only the buffer that is kept is trimmed, and before another scrape can take it.
        if (kept.capacity() < dropped.capacity()) {
            runtime::release_unused_room(dropped);
            kept.swap(dropped);
        }
    }
    // After a swap this is the buffer that was kept before, and it is freed outside the lock.
    if (dropped.capacity() >= large_body) {
        dropped = std::string();
        runtime::return_free_memory();
    }
}

std::shared_ptr<const std::string> shared_body(std::string&& body) {
    return std::shared_ptr<std::string>(new std::string(std::move(body)), [](std::string* sent) {
        give_back_body(std::move(*sent));
        delete sent;
    });
}

} // namespace telvanor::http
