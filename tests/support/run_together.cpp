/*
 * Starts threads that yield in a loop until a shared flag releases them, then joins them all.
 */
#include "support/run_together.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace telvanor::test {

void run_together(int threads, const std::function<void(int)>& body) {
    std::atomic<bool> go{false};
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            body(t);
        });
    go = true;
    // The threads hold references to `go` and `body`, so they must end before this returns.
    for (auto& t : running)
        t.join();
}

} // namespace telvanor::test
