#pragma once

#include <string_view>

namespace telvanor::runtime {

// Nice values of the daemon's threads; Linux keeps one per thread. When the processors are
// short the system shares them by these, so the pinging worker keeps its pace, the workers
// that serve connections come next, and scrapes' long work takes what is left (but never
// nothing: at nice 10 a thread still gets about a tenth of a processor against a busy one).
inline constexpr int serving_worker_priority = 5;
inline constexpr int blocking_work_priority = 10;

// Lowering needs no privilege, but a system call filter may forbid it: the thread then stays
// where it was, which costs only the pacing it was for, and `whose` ("a scrape thread") is
// named at debug level.
void lower_this_threads_priority(int nice, std::string_view whose);

} // namespace telvanor::runtime
