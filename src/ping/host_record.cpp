/*
 * Finds a host's histogram series on first use and caches its address, so later calls skip
 * building the label values.
 */
#include "ping/host_record.hpp"

#include "ping/ping_histogram.hpp"
#include "ping/rtt_labels.hpp"
#include "registry/histogram_family.hpp"

namespace telvanor::ping {

registry::histogram& host_record::series() const {
    if (auto* known = series_.load(std::memory_order_acquire))
        return *known;
    auto& found = PING_HISTOGRAM(resolution_).with_labels(rtt_label_values(address_, labels_));
    // Pairs with the acquire load above.
    series_.store(&found, std::memory_order_release);
    return found;
}

} // namespace telvanor::ping
