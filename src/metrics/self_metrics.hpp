#pragma once

#include "registry/registry.hpp"

#include <atomic>
#include <mutex>

namespace telvanor::metrics {

// The metrics endpoint's own metrics, each created and registered in its registry the first
// time it is used, once even under concurrent first use (a second user waits for the first).
class self_metrics {
public:
    explicit self_metrics(registry::registry& registry) noexcept : registry_(registry) {}
    self_metrics(const self_metrics&) = delete;
    self_metrics& operator=(const self_metrics&) = delete;

    registry::registry& registry() const noexcept { return registry_; }

    registry::counter& requests();                 // "http_requests_total"
    registry::gauge& body_size();                  // "http_response_size_bytes"
    registry::histogram_family& request_seconds(); // "http_request_duration_seconds"

private:
    registry::registry& registry_;
    std::once_flag requests_once_;
    std::once_flag body_size_once_;
    std::once_flag request_seconds_once_;
    registry::counter* requests_ = nullptr;
    registry::gauge* body_size_ = nullptr;
    registry::histogram_family* request_seconds_ = nullptr;
};

// Those of the process, in the default registry; never destroyed.
self_metrics& default_self_metrics();

// The process's own, named as the process-wide metric objects they are.
registry::counter& HTTP_COUNTER();
registry::gauge& HTTP_BODY_GAUGE();
registry::histogram_family& HTTP_REQ_HISTOGRAM();

} // namespace telvanor::metrics
