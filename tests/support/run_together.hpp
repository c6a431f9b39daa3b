#pragma once

#include <functional>

namespace telvanor::test {

// Runs `body(i)` for i in [0, threads) on threads of their own, released together once all
// have started so that their first steps race; returns when every one has ended.
void run_together(int threads, const std::function<void(int)>& body);

} // namespace telvanor::test
