#pragma once

#include "exposition/format.hpp"

#include <string_view>

namespace telvanor::metrics {

// Which histogram layouts a scrape of request target `target` asks for: native_only when its
// query holds the parameter histograms=native and no other value of histograms (a Prometheus
// scrape configuration's `params: { histograms: [native] }`); both layouts otherwise: no
// query, another value, a conflicting one, or a query that does not parse
// (http::query_parameters). Applies only where the body is protobuf.
exposition::histogram_layouts choose_histograms(std::string_view target);

} // namespace telvanor::metrics
