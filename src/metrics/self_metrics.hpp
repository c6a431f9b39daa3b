#pragma once

#include "registry/registry.hpp"

#include <atomic>
#include <mutex>

namespace telvanor {

// The metrics endpoint's own metrics, each created and registered in its registry the first
// time it is used, once even under concurrent first use (a second user waits for the first).
class self_metrics {
public:
    explicit self_metrics(metric::registry& registry) noexcept : registry_(registry) {}
    self_metrics(const self_metrics&) = delete;
    self_metrics& operator=(const self_metrics&) = delete;

    metric::registry& registry() const noexcept { return registry_; }

    metric::counter& requests();                 // "http_requests_total"
    metric::gauge& body_size();                  // "http_response_size_bytes"
    metric::histogram_family& request_seconds(); // "http_request_duration_seconds"

private:
    metric::registry& registry_;
    std::once_flag requests_once_;
    std::once_flag body_size_once_;
    std::once_flag request_seconds_once_;
    metric::counter* requests_ = nullptr;
    metric::gauge* body_size_ = nullptr;
    metric::histogram_family* request_seconds_ = nullptr;
};

// Those of the process, in the default registry; never destroyed.
self_metrics& default_self_metrics();

// The process's own, named as the process-wide metric objects they are.
metric::counter& HTTP_COUNTER();
metric::gauge& HTTP_BODY_GAUGE();
metric::histogram_family& HTTP_REQ_HISTOGRAM();

} // namespace telvanor
