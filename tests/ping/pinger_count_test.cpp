/*
 * Checks how many pingers a load gets on a given number of workers, and how that load is summed
 * from the configured hosts. The two functions are tested apart: pinger_count gets plain numbers,
 * echoes_per_second a configuration built here.
 */
#include "ping/pinger_count.hpp"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>
#include <string>

namespace telvanor::ping {
namespace {

TEST(PingerCount, OnePerSixteenThousandEchoesASecondInPowersOfTwoLeavingAWorkerToServe) {
    // 40'000 / 16'384 is about 2.4, which rounds up to 4. The cap is the largest power of two that
    // leaves one worker free: 16 workers allow 8, 4 allow 2, and a single worker still gets one
    // pinger. The last row stops at 1 << 15, the largest power of two a std::uint16_t holds.
    const struct {
        double echoes_per_second;
        std::size_t workers;
        std::uint16_t pingers;
    } cases[] = {
        {0, 16, 1},      {10'000, 16, 1}, {16'384, 16, 1},          {16'385, 16, 2},
        {32'768, 16, 2}, {40'000, 16, 4}, {65'536, 16, 4},          {65'537, 16, 8},
        {1e9, 16, 8},    {65'536, 5, 4},  {65'536, 4, 2},           {65'536, 3, 2},
        {65'536, 2, 1},  {65'536, 1, 1},  {1e12, 1 << 20, 1 << 15},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pinger_count(c.echoes_per_second, c.workers), c.pingers)
            << c.echoes_per_second << " echoes a second, " << c.workers << " workers";
}

// A null pointer stands for a host without an interval label. The counter gives each host its own
// address, as equal keys would overwrite one another in the map.
config::Config hosts_with_intervals(std::initializer_list<const char*> intervals) {
    config::Config config;
    int i = 1;
    for (const char* interval : intervals) {
        config::label_map labels;
        if (interval)
            labels["interval"] = interval;
        config.hosts[boost::asio::ip::make_address("192.0.2." + std::to_string(i++))] = labels;
    }
    return config;
}

// A host that never runs asks for nothing: its loop reports why as it starts.
TEST(PingerCount, TheHostsAskForOneEchoPerInterval) {
    EXPECT_EQ(echoes_per_second(hosts_with_intervals({})), 0);
    // The rates are 1000 ms divided by the interval: 1 for the default, 2 for 500 and 4 for 250.
    EXPECT_EQ(echoes_per_second(hosts_with_intervals({nullptr, "500", "250"})), 1 + 2 + 4);
    EXPECT_EQ(echoes_per_second(hosts_with_intervals({"1000", "0", "x", ""})), 1);
}

} // namespace
} // namespace telvanor::ping
