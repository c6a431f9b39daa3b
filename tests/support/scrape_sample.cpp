/*
 * Scans a scrape body line by line for one series.
 */
#include "support/scrape_sample.hpp"

namespace telvanor::test {

std::optional<std::string> sample_value(std::string_view body, std::string_view series) {
    while (!body.empty()) {
        auto end = body.find('\n');
        auto line = body.substr(0, end);
        // The space must follow at once: `up` matches `up 1`, giving `1`, but not `up_total 5`.
        if (line.starts_with(series) && line.substr(series.size()).starts_with(' '))
            return std::string(line.substr(series.size() + 1));
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    }
    return std::nullopt;
}

} // namespace telvanor::test
