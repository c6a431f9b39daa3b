#pragma once

#include <optional>
#include <string_view>

namespace telvanor::runtime {

// The CPU count a cgroup v2 "cpu.max" line ("max 100000" or "150000 100000") allows, rounded
// up; empty when the quota is unlimited or the line does not parse.
std::optional<unsigned> cpu_quota_from_cpu_max(std::string_view line);

// One worker per available processor: the CPU affinity mask, capped by the cgroup v2 CPU
// quota of this process's cgroup when there is one; at least one.
unsigned available_parallelism();

} // namespace telvanor::runtime
