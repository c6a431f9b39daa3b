#pragma once

#include "exposition/format.hpp"

#include <string_view>

namespace telvanor::metrics {

// Which body a request whose Accept fields, joined by commas, are `accept` gets. Protobuf
// only when that media type, with the parameters proto=io.prometheus.client.MetricFamily and
// encoding=delimited, is listed with a weight above zero and above every text form the client
// lists: text/plain, the OpenMetrics text types, text/* and */*, the most specific of these
// deciding as HTTP has it. Everything else gets text: no field, ties, wildcards alone, and
// a field any element of which does not parse (http/header_list's grammar).
exposition::format choose_exposition(std::string_view accept) noexcept;

} // namespace telvanor::metrics
