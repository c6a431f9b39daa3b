#pragma once

#include "http/message.hpp"
#include "metrics/self_metrics.hpp"

namespace telvanor::metrics {

// Answers one request of the metrics endpoint by the path of its target: "/metrics" scrapes
// the default registry, in protobuf when the request's Accept prefers it and in text
// otherwise (a protobuf body without classic buckets where histograms have native ones when
// the query asks for histograms=native: choose_histograms; the query changes nothing else),
// gzip-compressed when the request's Accept-Encoding allows it,
// "/health" answers an empty 200, anything else an empty 404. Never waits. Throws
// telvanor::error when a response cannot be built.
http::response serve_req(const http::request& request);

// Whether answering `request` means a scrape: gathering, encoding and perhaps compressing
// every series, which for a large registry takes long enough to hold up other requests.
bool is_scrape(const http::request& request);

// The same, counting, sizing and timing scrapes in `metrics` and scraping its registry.
http::response serve_req_with(const http::request& request, self_metrics& metrics);

} // namespace telvanor::metrics
