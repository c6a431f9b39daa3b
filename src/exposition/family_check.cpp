#include "exposition/family_check.hpp"

#include "error/error.hpp"

#include <fmt/format.h>

namespace telvanor::exposition {

using registry::metric_type;

std::string_view type_word(metric_type type) noexcept {
    switch (type) {
    case metric_type::counter:
        return "counter";
    case metric_type::gauge:
        return "gauge";
    case metric_type::histogram:
        return "histogram";
    case metric_type::untyped:
        break;
    }
    return "untyped";
}

void check_family(const registry::metric_family& family, std::size_t series) {
    const auto fault = [&](std::string_view what) {
        return error(fmt::format("MetricFamily {}: {{name: \"{}\", help: \"{}\", type: {}, "
                                 "metrics: {}}}",
                                 what, family.name, family.help, type_word(family.type), series));
    };
    if (family.name.empty())
        throw fault("has no name");
    if (series == 0)
        throw fault("has no metrics");
    if (family.type == metric_type::untyped)
        throw fault("of untyped kind cannot be encoded");
}

} // namespace telvanor::exposition
