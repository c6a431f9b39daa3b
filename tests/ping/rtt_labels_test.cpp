/*
 * Checks rtt_label_values against a table: each case gives a host's labels and the seven values
 * expected for the address 198.51.100.7.
 */
#include "ping/rtt_labels.hpp"

#include <array>
#include <gtest/gtest.h>
#include <string_view>

namespace telvanor::ping {
namespace {

using values = std::array<std::string_view, 7>;

struct labels_case {
    const char* name;
    config::label_map labels;
    // The address comes first, then device, interface, expected, team, severity and vantage.
    values expected;
};

class RttLabels : public testing::TestWithParam<labels_case> {};

TEST_P(RttLabels, MapsHostLabelsInNameOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(rtt_label_values("198.51.100.7", c.labels), c.expected) << c.name;
}

// Without their labels, expected falls back to "up" and severity to "notice", the others to an
// empty value. The fallback needs the label to be absent: an empty one stays empty. Names match by
// exact case, so "Device" is ignored, and a "target" label doesn't displace the address.
INSTANTIATE_TEST_SUITE_P(
    Hosts, RttLabels,
    testing::Values(labels_case{"no labels", {}, {"198.51.100.7", "", "", "up", "", "notice", ""}},
                    labels_case{"all labels",
                                {{"device", "core"},
                                 {"interface", "eth0"},
                                 {"expected", "down"},
                                 {"team", "net"},
                                 {"severity", "critical"},
                                 {"vantage", "lab"}},
                                {"198.51.100.7", "core", "eth0", "down", "net", "critical", "lab"}},
                    labels_case{"priority is not severity",
                                {{"priority", "critical"}},
                                {"198.51.100.7", "", "", "up", "", "notice", ""}},
                    labels_case{"empty values are values, not absences",
                                {{"expected", ""}, {"severity", ""}},
                                {"198.51.100.7", "", "", "", "", "", ""}},
                    labels_case{
                        "other labels leave no trace",
                        {{"interval", "250"}, {"Device", "x"}, {"target", "spoof"}, {"team", "t"}},
                        {"198.51.100.7", "", "", "up", "t", "notice", ""}}));

} // namespace
} // namespace telvanor::ping
