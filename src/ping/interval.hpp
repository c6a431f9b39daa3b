#pragma once

#include "config/config.hpp"

#include <cstdint>
#include <string_view>

namespace telvanor::ping {

// A host's ping interval in milliseconds: its label "interval", 1000 without one.
// Throws telvanor::error with the parser's message alone (no context naming the host).
std::uint64_t interval_of(const config::label_map& labels);

// An unsigned 64-bit decimal: ASCII digits with at most one leading "+". Throws telvanor::error
// "cannot parse integer from empty string", "invalid digit found in string" or "number too
// large to fit in target type", whichever the digits read from the left run into first.
// Zero parses; the loop is what refuses to run with it.
std::uint64_t parse_interval(std::string_view text);

} // namespace telvanor::ping
