#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvanor::http {

// One name=value pair of a request target's query, percent-decoded ('+' read as a space, as
// forms and Go's url.Values send it). A pair without '=' has an empty value.
struct query_parameter {
    std::string name;
    std::string value;
};

// The parameters of the query of `target` (origin or absolute form), in the order sent: what
// follows the first '?', up to a '#', split at '&'; empty pairs are skipped. No query gives no
// parameters. A query with a '%' that two hexadecimal digits do not follow does not parse:
// nothing.
std::optional<std::vector<query_parameter>> query_parameters(std::string_view target);

} // namespace telvanor::http
