#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvanor::test {

// The value of the sample line of a scrape body that starts with `series` (a metric name and
// its labels, exactly as written), if there is one.
std::optional<std::string> sample_value(std::string_view body, std::string_view series);

} // namespace telvanor::test
