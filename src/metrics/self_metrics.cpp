/*
 * Creates the metrics endpoint's counter, gauge and histogram family on demand and hands out
 * references to them. Each accessor registers its metric under its own once_flag and keeps the
 * pointer, so later calls only dereference it. The free functions at the end go through one
 * process-wide instance bound to the default registry.
 */
#include "metrics/self_metrics.hpp"

namespace telvanor::metrics {

registry::counter& self_metrics::requests() {
    // If registration throws, call_once leaves the flag unset and the next call tries again.
    std::call_once(requests_once_, [this] {
        requests_ = &registry_.register_counter(
            "http_requests_total", "Total number of HTTP requests made.", {{"handler", "all"}});
    });
    return *requests_;
}

registry::gauge& self_metrics::body_size() {
    std::call_once(body_size_once_, [this] {
        body_size_ = &registry_.register_gauge(
            "http_response_size_bytes", "The HTTP response sizes in bytes.", {{"handler", "all"}});
    });
    return *body_size_;
}

registry::histogram_family& self_metrics::request_seconds() {
    std::call_once(request_seconds_once_, [this] {
        // Takes label names, not name and value pairs: the user picks a series through
        // with_labels.
        request_seconds_ = &registry_.register_histogram(
            "http_request_duration_seconds", "The HTTP request latencies in seconds.",
            {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}, {"handler"});
    });
    return *request_seconds_;
}

self_metrics& default_self_metrics() {
    static self_metrics* const instance = new self_metrics(registry::default_registry());
    return *instance;
}

registry::counter& HTTP_COUNTER() {
    return default_self_metrics().requests();
}
registry::gauge& HTTP_BODY_GAUGE() {
    return default_self_metrics().body_size();
}
registry::histogram_family& HTTP_REQ_HISTOGRAM() {
    return default_self_metrics().request_seconds();
}

} // namespace telvanor::metrics
