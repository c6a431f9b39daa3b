/*
 * Adds up the echo rate the configured hosts ask for, and turns a rate into a power-of-two number
 * of pingers.
 */
#include "ping/pinger_count.hpp"

#include "ping/interval.hpp"

#include <exception>

namespace telvanor::ping {

double echoes_per_second(const config::Config& config) {
    double rate = 0;
    for (const auto& host : config.hosts) {
        try {
            if (const std::uint64_t interval = interval_of(host.second); interval > 0)
                rate += 1000.0 / static_cast<double>(interval);
        } catch (const std::exception&) {
            // Counted by nobody: the loops report it as they start.
        }
    }
    return rate;
}

std::uint16_t pinger_count(double echoes_per_second, std::size_t workers) {
    std::uint16_t count = 1;
    // Doubles while the rate is not covered and twice the count stays below workers, so 8 workers
    // give at most 4. The last bound caps the count at 32768, which fits 16 bits.
    while (count * echoes_per_pinger < echoes_per_second && count * 2u < workers &&
           count < (1u << 15))
        count = static_cast<std::uint16_t>(count * 2);
    return count;
}

} // namespace telvanor::ping
