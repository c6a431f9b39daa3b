#include "metrics/exposition_choice.hpp"

#include "http/header_list.hpp"

#include <algorithm>

namespace telvanor::metrics {

using http::list_element;
using http::same_name;

namespace {

bool is(std::string_view media_range, const list_element& range) noexcept {
    return same_name(range.name, media_range);
}

// Whether the parameters of a protobuf range name length-delimited MetricFamily messages.
bool names_delimited_metric_families(const list_element& range) noexcept {
    return http::parameter_says(range.parameters, "proto", "io.prometheus.client.MetricFamily") &&
           http::parameter_says(range.parameters, "encoding", "delimited");
}

// How specifically a range names a text form: 3 for a text exposition type, 2 for text/*, 1
// for */*, 0 when it names none.
int text_specificity(const list_element& range) noexcept {
    if (is("text/plain", range) || is("application/openmetrics-text", range))
        return 3;
    if (is("text/*", range))
        return 2;
    if (is("*/*", range))
        return 1;
    return 0;
}

} // namespace

exposition::format choose_exposition(std::string_view accept) noexcept {
    int protobuf_weight = 0;
    int text_weight = 0;
    int text_level = 0;
    http::list_reader list(accept);
    while (const auto range = list.next()) {
        // A media range is a type and a subtype; any other element leaves the field unread.
        if (range->name.find('/') == std::string_view::npos)
            return exposition::format::text;
        if (is("application/vnd.google.protobuf", *range)) {
            if (names_delimited_metric_families(*range))
                protobuf_weight = std::max(protobuf_weight, range->weight);
        } else if (const int level = text_specificity(*range); level > text_level) {
            text_level = level;
            text_weight = range->weight;
        } else if (level != 0 && level == text_level) {
            text_weight = std::max(text_weight, range->weight);
        }
    }
    if (list.malformed())
        return exposition::format::text;
    return protobuf_weight > 0 && protobuf_weight > text_weight ? exposition::format::protobuf
                                                                : exposition::format::text;
}

} // namespace telvanor::metrics
