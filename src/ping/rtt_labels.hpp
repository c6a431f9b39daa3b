#pragma once

#include "config/config.hpp"

#include <array>
#include <string_view>

namespace telvanor::ping {

// The label names of the round-trip histogram, in the order its values are given.
inline constexpr std::array<std::string_view, 7> rtt_label_names{
    "target", "device", "interface", "expected", "team", "priority", "vantage"};

// The seven label values of one host's observations, in `rtt_label_names` order. "priority"
// comes from the host label "severity"; missing labels take their defaults ("up" for
// "expected", "notice" for "priority", "" otherwise). The views point into `target` and
// `labels`, which must outlive them.
std::array<std::string_view, 7> rtt_label_values(std::string_view target,
                                                 const config::label_map& labels);

} // namespace telvanor::ping
