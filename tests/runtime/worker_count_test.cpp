/*
 * Checks how many processors a cgroup cpu.max line allows, and that the detected parallelism stays
 * within the affinity mask.
 */
#include "runtime/worker_count.hpp"

#include <gtest/gtest.h>

namespace telvanor::runtime {
namespace {

TEST(WorkerCount, CpuMaxQuota) {
    // Quota over period is rounded up: 150000 / 100000 = 1.5 gives 2. "max", unreadable text and a
    // zero period give no limit.
    const std::pair<std::string, std::optional<unsigned>> cases[] = {
        {"max 100000\n", std::nullopt}, {"100000 100000\n", 1u}, {"150000 100000", 2u},
        {"50000 100000", 1u},           {"400000 100000", 4u},   {"garbage", std::nullopt},
        {"100000 0", std::nullopt},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(cpu_quota_from_cpu_max(line), expected) << line;
}

TEST(WorkerCount, AtLeastOneAndNoMoreThanTheAffinityMask) {
    unsigned n = available_parallelism();
    EXPECT_GE(n, 1u);
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_LE(n, static_cast<unsigned>(CPU_COUNT(&set)));
}

} // namespace
} // namespace telvanor::runtime
