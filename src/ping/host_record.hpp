#pragma once

#include "config/config.hpp"
#include "registry/histogram.hpp"

#include <atomic>
#include <string>

namespace telvanor::ping {

// One host as its outcomes are logged and recorded: its address text, its label map and the
// resolution its round trips are recorded at, made once by its loop and shared, read-only, by
// every outcome task of the host, so that a tick copies none of them. The host's series in
// PING_HISTOGRAM is looked up by the first outcome recorded and remembered; until then neither the
// series nor the family exists.
class host_record {
public:
    host_record(std::string address, config::label_map labels,
                config::rtt_resolution resolution = config::rtt_resolution::milliseconds)
        : address_(std::move(address)), labels_(std::move(labels)), resolution_(resolution) {}
    host_record(const host_record&) = delete;
    host_record& operator=(const host_record&) = delete;

    const std::string& address() const noexcept { return address_; }
    const config::label_map& labels() const noexcept { return labels_; }
    config::rtt_resolution resolution() const noexcept { return resolution_; }

    // Safe from any thread: racing first calls look up the same series.
    registry::histogram& series() const;

private:
    std::string address_;
    config::label_map labels_;
    config::rtt_resolution resolution_;
    mutable std::atomic<registry::histogram*> series_{nullptr};
};

} // namespace telvanor::ping
