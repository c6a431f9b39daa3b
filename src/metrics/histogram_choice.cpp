#include "metrics/histogram_choice.hpp"

#include "http/target_query.hpp"

namespace telvanor::metrics {

exposition::histogram_layouts choose_histograms(std::string_view target) {
    using exposition::histogram_layouts;
    const auto parameters = http::query_parameters(target);
    if (!parameters)
        return histogram_layouts::both;
    bool native = false;
    for (const auto& parameter : *parameters) {
        if (parameter.name != "histograms")
            continue;
        // A scraper that names classic anywhere may read the classic buckets: it gets them.
        if (parameter.value != "native")
            return histogram_layouts::both;
        native = true;
    }
    return native ? histogram_layouts::native_only : histogram_layouts::both;
}

} // namespace telvanor::metrics
