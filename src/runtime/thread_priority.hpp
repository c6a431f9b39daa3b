#pragma once

#include <string_view>

namespace telvanor::runtime {

// How far below the process's own priority (nice value; Linux keeps one per thread, and the
// main thread keeps the one the process started with) the daemon's other threads run. When the
// processors are short the system shares them by these, so the pinging worker keeps its pace, the
// workers that serve connections come next, and scrapes' long work takes what is left (but never
// nothing: 10 lower, a thread still gets about a tenth of a processor against a busy one).
// Relative, so that a priority given to the whole service moves all of them together.
inline constexpr int serving_worker_lowered_by = 5;
inline constexpr int blocking_work_lowered_by = 10;

// Lowering needs no privilege, but a system call filter may forbid it: the thread then stays
// where it was, which costs only the pacing it was for, and `whose` ("a scrape thread") is
// named at debug level. The lowest priority there is (nice 19) is as low as it goes.
void lower_this_threads_priority(int by, std::string_view whose);

} // namespace telvanor::runtime
