/*
 * Looks up six of a host's labels and returns them with the target as views, so no label text is
 * copied.
 */
#include "ping/rtt_labels.hpp"

#include <string>

namespace telvanor::ping {

namespace {

// A label that is present but empty is returned empty; the fallback stands in only for a missing
// one.
std::string_view label_or(const config::label_map& labels, const std::string& name,
                          std::string_view fallback) {
    auto found = labels.find(name);
    return found == labels.end() ? fallback : std::string_view(found->second);
}

} // namespace

std::array<std::string_view, 7> rtt_label_values(std::string_view target,
                                                 const config::label_map& labels) {
    // Built once, on the first call, so that later calls construct no key strings for their
    // lookups.
    static const std::string device = "device", interface = "interface", expected = "expected",
                             team = "team", severity = "severity", vantage = "vantage";
    return {target,
            label_or(labels, device, ""),
            label_or(labels, interface, ""),
            label_or(labels, expected, "up"),
            label_or(labels, team, ""),
            label_or(labels, severity, "notice"),
            label_or(labels, vantage, "")};
}

} // namespace telvanor::ping
